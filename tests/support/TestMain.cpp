// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the tests of one executable inside a QApplication on the offscreen platform, with its
// own temporary directories so that no test reads or writes the user's settings, data or files.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home(QDir::tempPath() + "/quillo-test-home-XXXXXX");
    if (!home.isValid()) {
        return 2;
    }
    const QString root = home.path();
    for (const char* sub : {"data", "config", "cache", "tmp"}) {
        QDir(root).mkpath(sub);
    }
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toLocal8Bit());
    qputenv("TMPDIR", (root + "/tmp").toLocal8Bit());
    // The texts the tests expect are the English ones, whatever language the machine speaks;
    // the programs the tests start read this too.
    qputenv("LANGUAGE", "en");

    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quillo");
    QApplication::setApplicationName("Quillo");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
