// model: placeholder until provisioning lands.
#include "Commands.h"

namespace quillo::cli {
int model(const QStringList&) { return fail("Not available yet."); }
} // namespace quillo::cli
