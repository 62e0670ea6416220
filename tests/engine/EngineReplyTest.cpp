// SPDX-License-Identifier: GPL-3.0-or-later
// Replies that no engine of ours sends (forged by a stand-in, as a model that took over the
// engine could): the erase fails with plain words, and the engine that sent them is ended.
#include "ScriptModelTest.h"
#include "engine/EngineProcess.h"
#include "engine/Lama.h"
#include "engine/TorchModel.h"
#include "support/ScopedEnv.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quillo {
namespace {

class EngineReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An engine started ahead is the real one.
        TorchModel::endEngineAhead();
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        EngineProcess::useExecutable(self.substr(0, self.rfind('/')) + "/forged_engine");
    }
    void TearDown() override { EngineProcess::useExecutable({}); }

    // One erase of the forged engine's 2 x 2 model.
    static std::vector<std::uint8_t> erase(const TorchModel& model) {
        return Lama::predict(model, std::vector<std::uint8_t>(16, 10),
                             std::vector<std::uint8_t>(4, 255));
    }
};

TEST_F(EngineReplyTest, AForgedReplyFailsWithPlainWordsAndEndsTheEngine) {
    struct Case {
        const char* reply;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"unknown-status", "an unknown kind of reply"},
        {"empty", "an empty frame"},
        {"truncated", "it ends early"},
        {"trailing", "bytes after its end"},
        {"tuple-for-a-tensor", "an output of another kind than the model declares"},
        {"error-truncated", "it ends early"},
        {"oversized", "a frame over 1 GiB"},
    };
    for (const Case& c : cases) {
        const test::ScopedEnv forged("QUILLO_FORGED_REPLY", c.reply);
        const auto model = TorchModel::load("forged.ptc");
        const int engine = model->enginePid();
        ASSERT_GT(engine, 0) << c.reply;
        const std::string message = test::messageOf<ModelRuntimeError>([&] { erase(*model); });
        EXPECT_EQ(message,
                  std::string("The model engine sent a malformed reply (") + c.detail + ").")
            << c.reply;
        EXPECT_EQ(model->enginePid(), 0) << c.reply;
        EXPECT_NE(::kill(engine, 0), 0) << c.reply << ": the engine still runs";
    }
}

TEST_F(EngineReplyTest, AnHonestReplyFromTheStandInErases) {
    const test::ScopedEnv forged("QUILLO_FORGED_REPLY", "good");
    const auto model = TorchModel::load("forged.ptc");
    const std::vector<std::uint8_t> rgba = erase(*model);
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{127, 127, 127, 255, 127, 127, 127, 255, 127, 127,
                                               127, 255, 127, 127, 127, 255}));
}

} // namespace
} // namespace quillo
