// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/QuilloModel.h"
#include "provisioning/ModelManager.h"
#include "support/InstalledModel.h"
#include "support/TestImages.h"
#include "support/TinyModels.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <functional>

namespace quillo::test {

// Runs the event loop until done() holds or the time is up; returns done().
inline bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

inline void drainEvents() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

inline QByteArray pngBytes(int width, int height) {
    return pngBytes(patternImage(width, height));
}

// Nothing installed and no custom URL: the state every test starts from.
inline void resetProvisioning() {
    removeInstalledModel();
    QSettings().remove(QStringLiteral("modelURL"));
}

inline bool paintStroke(QuilloModel& model) {
    if (!model.beginStroke()) {
        return false;
    }
    model.mask()->stroke({10, 10}, {30, 20}, 12, 0.35);
    return model.mask()->hasPaint();
}

} // namespace quillo::test
