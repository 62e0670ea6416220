// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/TorchModel.h"

#include "ScriptModelTest.h"
#include "support/TinyModels.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Checks TorchModel below the level of images and masks: loading, the signature read from forward,
// running with named tensors, rehearsing, integer attributes and compiling. Each test writes a
// small script with saved(), loads the resulting path and looks at the ModelOutput or at the
// error. Failures are caught through runtimeMessage, and their text has to fit on one line.
class TorchModelTest : public ::testing::Test {
protected:
    // Only joins the names and creates nothing, so path("missing.pt") can stand for a file that is
    // not there.
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Returns the path so that it can go straight into TorchModel::load. Names must differ within
    // a test, since its files share one directory; the ints become integer attributes of the
    // module.
    std::string saved(const char* name, const std::string& source,
                      const std::map<std::string, std::int64_t>& ints = {}) const {
        const std::string p = path(name);
        test::saveScriptModule(p, source, ints);
        return p;
    }

    // Each test has its own fixture and so its own directory, which is removed with the fixture,
    // after the models local to the test body are gone.
    QTemporaryDir dir;
};

// If the body throws nothing, messageOf records a failure and returns an empty string; an
// exception of another type is not caught there.
constexpr auto runtimeMessage = &test::messageOf<ModelRuntimeError>;

TEST_F(TorchModelTest, LoadFailuresAreOneLine) {
    QFile junk(dir.filePath("junk.pt"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The text starts with a zip file's signature, so it looks like a saved module at first and
    // fails only on what follows.
    junk.write("PK\x03\x04 not really a zip");
    // Closing writes out the buffered bytes before the load below reads the file.
    junk.close();
    for (const std::string& p : {path("missing.pt"), path("junk.pt")}) {
        const std::string message = runtimeMessage([&] { TorchModel::load(p); });
        EXPECT_FALSE(message.empty()) << p;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST_F(TorchModelTest, ErrorsInsideForwardGiveTheOriginalLine) {
    // Loading succeeds, as the shapes are not known yet. Only the run finds that a last dimension
    // of 2 cannot be combined with 5 zeros.
    const auto model = TorchModel::load(saved("bad.pt", "def forward(self, image, mask):\n"
                                                        "    return image + torch.zeros(5)\n"));
    const std::string message = runtimeMessage([&] {
        model->run({{"image", {{1, 3, 2, 2}, std::vector<float>(12)}},
                    {"mask", {{1, 1, 2, 2}, std::vector<float>(4)}}});
    });
    // rfind from position 0 tests for a prefix: the message must begin with PyTorch's own
    // sentence, not with the interpreter's trace around it.
    EXPECT_EQ(message.rfind("The size of tensor a (2) must match the size of tensor b (5)", 0), 0u)
        << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

TEST_F(TorchModelTest, SignatureListsTensorArgumentsInOrder) {
    const auto model = TorchModel::load(
        saved("sig.pt", "def forward(self, picture, strength: float, hole, steps: int = 3):\n"
                        "    return picture * strength + hole\n"));
    // TorchScript takes an argument without a type as a Tensor, so picture and hole are listed
    // while the float and the int are left out.
    EXPECT_EQ(model->signature().tensorInputs, (std::vector<std::string>{"picture", "hole"}));
    EXPECT_EQ(model->signature().returns, ModelReturns::tensor);

    // A module without forward is no load error; it just has no tensor inputs, and callers have to
    // check for that.
    const auto none = TorchModel::load(saved("none.pt", "def other(self, x):\n    return x\n"));
    EXPECT_TRUE(none->signature().tensorInputs.empty());
}

TEST_F(TorchModelTest, RunPassesInputsByNameAndReturnsEveryKind) {
    const auto model = TorchModel::load(
        saved("kinds.pt", "def forward(self, a, b) -> Tuple[int, Tensor, Dict[str, Tensor]]:\n"
                          "    return (7, a - b, {'z': a, 'y': b * 2.0})\n"));
    // Given in the other order: names, not positions, decide.
    const ModelOutput out = model->run({{"b", {{2}, {1.0f, 2.0f}}}, {"a", {{2}, {10.0f, 20.0f}}}});
    // The tuple keeps one place per returned element, and an element that is not a tensor stays
    // empty. So firstTensorInTuple, 1 here, can index it directly. The values tell the inputs
    // apart: 10 - 1 and 20 - 2 give 9 and 18, where swapped inputs would give negative numbers.
    ASSERT_EQ(out.kind, ModelReturns::tuple);
    EXPECT_EQ(model->signature().firstTensorInTuple, 1u);
    ASSERT_EQ(out.tuple.size(), 3u);
    EXPECT_FALSE(out.tuple[0]);
    ASSERT_TRUE(out.tuple[1]);
    EXPECT_EQ(out.tuple[1]->shape, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(out.tuple[1]->values, (std::vector<float>{9.0f, 18.0f}));
    EXPECT_FALSE(out.tuple[2]); // a dict inside a tuple is not a tensor
    EXPECT_GE(out.forwardSeconds, 0.0);

    const auto dict =
        TorchModel::load(saved("dict.pt", "def forward(self, a, b) -> Dict[str, Tensor]:\n"
                                          "    return {'z': a, 'y': b}\n"));
    EXPECT_EQ(dict->signature().returns, ModelReturns::dict);
    const auto d = dict->run({{"a", {{1}, {1.0f}}}, {"b", {{1}, {2.0f}}}});
    ASSERT_EQ(d.kind, ModelReturns::dict);
    ASSERT_EQ(d.dict.size(), 2u);
    // The script inserts 'z' first, yet 'y' comes first here: entries are ordered by key, not by
    // insertion.
    EXPECT_EQ(d.dict.begin()->first, "y");
    EXPECT_EQ(d.dict.begin()->second->values, std::vector<float>{2.0f});
}

// A rehearsal is answered at once; the engine then runs it (its empty batch a batch of zeros)
// and gives it up for the next call. This one would never end.
TEST_F(TorchModelTest, ARehearsalGivesWayToTheNextCall) {
    // y starts at zero and only grows, so the loop's condition stays true for good. An input whose
    // sum is not 0 skips the loop and is doubled.
    const auto model = TorchModel::load(saved("endless.pt", "def forward(self, x):\n"
                                                            "    if bool(x.sum() == 0.0):\n"
                                                            "        y = torch.zeros([512, 1024])\n"
                                                            "        while bool(y.sum() >= 0.0):\n"
                                                            "            y = y + 1.0\n"
                                                            "        return y\n"
                                                            "    return x * 2.0\n"));
    // The batch dimension is 0, so the shape {0, 4} holds no elements and the list of values is
    // empty.
    model->rehearse({{"x", {{0, 4}, {}}}});
    // The sum is 10, so this call takes the quick branch. If the rehearsal kept the engine, the
    // call would never return.
    const ModelOutput out = model->run({{"x", {{1, 4}, {1.0f, 2.0f, 3.0f, 4.0f}}}});
    ASSERT_TRUE(out.tensor);
    EXPECT_EQ(out.tensor->values, (std::vector<float>{2.0f, 4.0f, 6.0f, 8.0f}));
}

// The script returns eleven differences, each of them zero when the transforms agree. A real
// transform keeps only half of the last dimension plus one, 10 / 2 + 1 = 6 columns, or 5 for a
// width of 9; hence the slices of the complex results.
TEST_F(TorchModelTest, FftsSharedAmongThreadsGiveTheSameTransforms) {
    // Each real transform is checked against the complex one, which runs as it always does: odd
    // sizes, planes that start off FFTW's alignment, a strided input and each normalisation.
    const auto model = TorchModel::load(saved(
        "fft.pt",
        "def forward(self, x, unused):\n"
        "    spec = torch.fft_rfftn(x, dim=[-2, -1], norm='ortho')\n"
        "    full = torch.fft_fftn(x, dim=[-2, -1], norm='ortho')[:, :, :, :6]\n"
        "    back = torch.fft_irfftn(spec, s=[9, 10], dim=[-2, -1], norm='ortho')\n"
        "    bys = torch.fft_rfftn(x, s=[9, 10])\n"
        "    bysRef = torch.fft_fftn(x, dim=[-2, -1])[:, :, :, :6]\n"
        "    mixed = torch.fft_rfftn(x, dim=[1, 3])\n"
        "    mixedRef = torch.fft_fftn(x, dim=[1, 3])[:, :, :, :6]\n"
        "    one = torch.fft_rfftn(x[0, 0])\n"
        "    oneRef = torch.fft_fftn(x[0, 0])[:, :6]\n"
        "    odd = x[:, :, :, :9]\n"
        "    oddSpec = torch.fft_rfftn(odd, dim=[-2, -1])\n"
        "    oddRef = torch.fft_fftn(odd, dim=[-2, -1])[:, :, :, :5]\n"
        "    oddBack = torch.fft_irfftn(oddSpec, s=[9, 9], dim=[-2, -1])\n"
        "    fwd = torch.fft_rfftn(x, dim=[-2, -1], norm='forward')\n"
        "    fwdRef = torch.fft_fftn(x, dim=[-2, -1], norm='forward')[:, :, :, :6]\n"
        "    fwdBack = torch.fft_irfftn(fwd, s=[9, 10], dim=[-2, -1], norm='forward')\n"
        "    noS = torch.fft_irfftn(spec, dim=[-2, -1], norm='ortho')\n"
        "    return torch.stack([(spec - full).abs().max(), (back - x).abs().max(),\n"
        "                        (bys - bysRef).abs().max(), (mixed - mixedRef).abs().max(),\n"
        "                        (one - oneRef).abs().max(), back.sum() - x.sum(),\n"
        "                        (oddSpec - oddRef).abs().max(), (oddBack - odd).abs().max(),\n"
        "                        (fwd - fwdRef).abs().max() * 90.0, (fwdBack - x).abs().max(),\n"
        "                        (noS - x).abs().max()])\n"));
    // This makes 74 planes of 9 x 10. A plane takes 360 bytes, which is no multiple of 16, so
    // every second one starts off such a boundary.
    quillo::TensorData x{{2, 37, 9, 10}, std::vector<float>(2 * 37 * 90)};
    for (std::size_t i = 0; i < x.values.size(); ++i) {
        // Gives repeatable values from 0 up to just below 1 without a random generator: 0, 41/101,
        // 82/101, 22/101 and so on.
        x.values[i] = float((i * 7919) % 101) / 101.0f;
    }
    // The script never reads unused, but forward declares it without a default, so it has to be
    // given.
    const auto out = model->run({{"x", x}, {"unused", {{1}, {0.0f}}}});
    ASSERT_TRUE(out.tensor);
    ASSERT_EQ(out.tensor->values.size(), 11u);
    // The printed index follows the order of the stack in the script. Entry 8 is multiplied by 90
    // there because the 'forward' norm divides by 9 x 10, which would shrink an error as well.
    // Entry 10 leaves out s, so the width is derived from the six columns as 2 * (6 - 1) = 10.
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_NEAR(out.tensor->values[i], 0.0f, 1e-3f) << i;
    }
}

TEST_F(TorchModelTest, IntegerAttributes) {
    const auto model = TorchModel::load(saved("attr.pt",
                                              "def forward(self, image, mask):\n"
                                              "    return image\n",
                                              {{"input_size", 512}}));
    EXPECT_EQ(model->intAttribute("input_size"), 512);
    // A missing attribute is an empty optional, not an error, so a caller can fall back to a
    // default.
    EXPECT_EQ(model->intAttribute("missing"), std::nullopt);
}

TEST_F(TorchModelTest, CompiledModelKeepsBehaviourNamesAndInputSize) {
    const std::string source = saved("src.pt",
                                     "def forward(self, image, mask):\n"
                                     "    return image * 2.0 + mask + self.input_size\n",
                                     {{"input_size", 4}});
    const std::string compiled = path("out.ptc");
    // Compiling reads one file and writes another; everything below is checked on the model loaded
    // from the new file.
    TorchModel::compile(source, compiled);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(compiled)));

    const auto model = TorchModel::load(compiled);
    EXPECT_EQ(model->intAttribute("input_size"), 4);
    EXPECT_EQ(model->signature().tensorInputs, (std::vector<std::string>{"image", "mask"}));
    const auto out = model->run({{"image", {{1}, {1.5f}}}, {"mask", {{1}, {1.0f}}}});
    ASSERT_TRUE(out.tensor);
    // 1.5 * 2 + 1 + 4 = 8, so input_size must survive inside forward too, not only as an attribute
    // that can be read from outside. These numbers are exact in floats, which allows the plain
    // comparison.
    EXPECT_EQ(out.tensor->values, std::vector<float>{8.0f});
}

TEST_F(TorchModelTest, CompileFailuresAreRuntimeErrors) {
    // This kind of module loads without complaint, as the signature test shows, but it cannot be
    // compiled.
    const std::string noForward = saved("noforward.pt", "def other(self, x):\n    return x\n");
    for (const std::string& in : {path("missing.pt"), noForward}) {
        const std::string message =
            runtimeMessage([&] { TorchModel::compile(in, path("never.ptc")); });
        EXPECT_FALSE(message.empty()) << in;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

} // namespace
} // namespace quillo
