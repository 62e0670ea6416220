// erase and compile: placeholders until the engine lands.
#include "Commands.h"

namespace quillo::cli {
int erase(const QStringList&) { return fail("Not available yet."); }
int compile(const QStringList&) { return fail("Not available yet."); }
} // namespace quillo::cli
