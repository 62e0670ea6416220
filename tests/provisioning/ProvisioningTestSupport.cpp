// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProvisioningTestSupport.h"

#include "engine/TorchModel.h"
#include "provisioning/ModelPaths.h"
#include "support/TestFiles.h"
#include "support/TinyModels.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <functional>

namespace quillo::test {

// Helps the provisioning tests wait and make their files. Waiting is done by turning the Qt event
// loop, so signals and queued calls still arrive meanwhile. Model bytes come from letting a writer
// save to a path in the temporary directory, reading the file back and removing it.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        // processEvents returns early when nothing is pending; the short sleep then keeps the loop
        // from using a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    // Asks once more, so a condition that came true in the last round counts even if the deadline
    // has passed.
    return done();
}

void spin(int ms) {
    // A condition that never holds makes waitUntil run to its deadline.
    waitUntil([] { return false; }, ms);
}

QStringList ourTemporaryItems() {
    // Hidden and System widen the listing to entries QDir would leave out, such as dangling links.
    return QDir(QDir::tempPath())
        .entryList({"quillo-*"}, QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot | QDir::CaseSensitive);
}

QString storeAsDownload(const QByteArray& content) {
    const QString path = ModelPaths::storedDownload();
    writeFile(path, content);
    return path;
}

QByteArray savedBytes(const std::function<void(const std::string&)>& write) {
    const QString path = QDir::tempPath() + "/saved-model.pt";
    write(path.toStdString());
    const QByteArray bytes = readFile(path);
    QFile::remove(path);
    return bytes;
}

QByteArray tinyModelBytes() {
    return savedBytes([](const std::string& p) { saveFillModel(p); });
}

QByteArray tinyCompiledModelBytes() {
    const QString in = QDir::tempPath() + "/tiny-model.pt";
    const QString out = QDir::tempPath() + "/tiny-model.ptc";
    saveFillModel(in.toStdString());
    TorchModel::compile(in.toStdString(), out.toStdString());
    const QByteArray bytes = readFile(out);
    QFile::remove(in);
    QFile::remove(out);
    return bytes;
}

} // namespace quillo::test
