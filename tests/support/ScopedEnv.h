// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <optional>

namespace quillo::test {

// An environment variable set for as long as this lives, then put back as it was (set to its
// old value, or unset): also when a failed assertion ends the test early.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    // Unset for as long as this lives.
    ScopedEnv(const char* name, std::nullopt_t);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> old_;
};

} // namespace quillo::test
