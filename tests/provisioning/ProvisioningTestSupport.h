// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace quillo::test {

// Runs the event loop until done() holds or timeoutMs passes; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);
// Runs the event loop for ms, so that late reports have their chance to arrive.
void spin(int ms);

// Names in the temporary directory that belong to us (quillo-*).
QStringList ourTemporaryItems();
// Writes content where a finished download is stored and returns the path.
QString storeAsDownload(const QByteArray& content);
// The bytes of a valid two-input TorchScript model (a fill model).
// The bytes of a model file that write saves.
QByteArray savedBytes(const std::function<void(const std::string&)>& write);
QByteArray tinyModelBytes();
// The same model in compiled form.
QByteArray tinyCompiledModelBytes();

} // namespace quillo::test
