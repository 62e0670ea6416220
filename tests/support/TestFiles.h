// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace quillo::test {

// The whole file, or nothing when it can't be read.
QByteArray readFile(const QString& path);
// Writes bytes to path, making its folder first; false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);
// Writes a file named filler in folder until its disk refuses more; false unless the disk
// ended up full.
bool fillDisk(const QString& folder);

} // namespace quillo::test
