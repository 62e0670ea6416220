// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "provisioning/ModelManager.h"
#include "support/TestFiles.h"
#include "support/TinyModels.h"

#include <QDir>
#include <QFileInfo>
#include <string>

namespace quillo::test {

// Test models put where the model manager looks for the installed one. Write them before the
// editor (and so its manager) is made, so that it loads them at creation.

inline std::string installedModelPath() {
    const QFileInfo target(ModelManager::compiledPath());
    QDir().mkpath(target.absolutePath());
    return target.absoluteFilePath().toStdString();
}

inline void installFillModel(float r = 0.0f, float g = 1.0f, float b = 0.0f) {
    saveFillModel(installedModelPath(), r, g, b);
}

inline void installScriptModel(const std::string& source) {
    saveScriptModule(installedModelPath(), source);
}

inline void installJunkModel() {
    writeFile(QString::fromStdString(installedModelPath()), "this is not a model");
}

inline void removeInstalledModel() {
    QDir(QFileInfo(ModelManager::compiledPath()).absolutePath()).removeRecursively();
}

} // namespace quillo::test
