// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/LamaError.h"
#include "engine/TorchModel.h"
#include "support/TinyModels.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

namespace quillo::test {

// The message of the Error that body throws.
template <typename Error> std::string messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no " << typeid(Error).name();
    return {};
}

// A fixture that builds, saves and loads small TorchScript models in a directory of its own.
class ScriptModelTest : public ::testing::Test {
protected:
    std::shared_ptr<TorchModel> model(const std::string& source,
                                      const std::map<std::string, std::int64_t>& ints = {}) {
        const std::string p = nextPath();
        saveScriptModule(p, source, ints);
        return TorchModel::load(p);
    }

    std::string nextPath() { return dir.filePath(QString("m%1.pt").arg(count++)).toStdString(); }

    // The message of the LamaError that body throws.
    static std::string lamaMessage(const std::function<void()>& body) {
        return messageOf<LamaError>(body);
    }

    QTemporaryDir dir;
    int count = 0;
};

} // namespace quillo::test
