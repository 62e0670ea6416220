// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ScopedEnv.h"

#include <QtGlobal>

namespace quillo::test {

// Both constructors store the earlier value before they change the variable, so nested scopes for
// one name must end in reverse order.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
    // A variable that is set but empty still counts as set.
    if (qEnvironmentVariableIsSet(name)) {
        old_ = qgetenv(name);
    }
    qputenv(name, value);
}

ScopedEnv::ScopedEnv(const char* name, std::nullopt_t) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) {
        old_ = qgetenv(name);
    }
    qunsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        qputenv(name_.constData(), *old_);
    } else {
        qunsetenv(name_.constData());
    }
}

} // namespace quillo::test
