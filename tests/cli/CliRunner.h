// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace quillo::test {

struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
    QString lastErrorLine;
};

// Runs the built quillo-cli, its standard input the given bytes or else the given file. The
// event loop keeps running meanwhile, so that a server in the test's own process can answer it.
inline CliResult runCli(const QStringList& args, const QByteArray& input = {},
                        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                        const QString& inputFile = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!inputFile.isEmpty()) {
        p.setStandardInputFile(inputFile);
    }
    p.start(QStringLiteral(QUILLO_CLI), args);
    if (!input.isEmpty()) {
        p.write(input);
    }
    if (inputFile.isEmpty()) {
        p.closeWriteChannel();
    }
    QDeadlineTimer deadline(120000);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        p.waitForFinished(5);
    }
    EXPECT_EQ(p.state(), QProcess::NotRunning);
    CliResult r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    r.lastErrorLine = lines.isEmpty() ? QString() : lines.last();
    return r;
}

} // namespace quillo::test
