#pragma once

#include <QByteArray>
#include <QString>

namespace quillo::test {

// The whole file, or nothing when it can't be read.
QByteArray readFile(const QString& path);
// Writes bytes to path, making its folder first; false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace quillo::test
