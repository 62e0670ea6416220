// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

namespace quillo::test {

// An ICC output profile for CMYK built with lcms2: a plain ink model (each ink takes away its
// complement, black takes away all three), so that it differs clearly from libvips' built-in
// CMYK profile, the one used when a file embeds none. Empty on failure.
QByteArray plainInkCmykProfile();

} // namespace quillo::test
