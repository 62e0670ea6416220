// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptModelTest.h"
#include "engine/Lama.h"
#include "engine/LamaError.h"
#include "engine/LamaIO.h"
#include "engine/TorchModel.h"
#include "support/TinyModels.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sstream>

namespace quillo {
namespace {

// Builds tiny TorchScript modules from source text and checks how LamaIO finds a model's image,
// mask, input size and output, and how Lama::predict turns RGBA and mask bytes into input tensors
// and the output back into RGBA. Models go through the fixture's model(), which saves the script
// and loads it with TorchModel::load. Where pixels matter, input_size is 2, so a picture is 16
// bytes, a mask 4, and results can be worked out by hand. Refusals are compared by the text of the
// LamaError they throw.
class LamaBindingTest : public test::ScriptModelTest {
protected:
    // A model on a 2 x 2 input that returns the given elements as its output.
    std::shared_ptr<TorchModel> returning(const std::vector<float>& values,
                                          const std::string& shape) {
        std::ostringstream src;
        // showpoint keeps the decimal point on whole numbers, so 0 is written as 0.00000.
        // TorchScript would otherwise read a list such as 10, 11 as integers, and a list mixing
        // 0.5 and 0 would not be of one type.
        src << std::showpoint << "def forward(self, image, mask):\n    return torch.tensor([";
        for (std::size_t i = 0; i < values.size(); ++i) {
            src << (i ? ", " : "") << values[i];
        }
        // The shape must hold as many elements as there are values: "1, 4, 2, 2" needs 16 and "12"
        // needs 12, or the view fails inside forward.
        src << "]).view(" << shape << ")\n";
        return model(src.str(), {{"input_size", 2}});
    }
};

// Every alpha here is 0, so an alpha of 255 in a result cannot have been copied from the input.
const std::vector<std::uint8_t> rgba2x2 = {10, 20, 30, 0, 40,  50, 60,  0,
                                           70, 80, 90, 0, 255, 0,  128, 0};
// 127 and 128 sit on either side of the mask's threshold: the first must reach the model as 0, the
// second as 1.
const std::vector<std::uint8_t> mask2x2 = {0, 127, 128, 255};

TEST_F(LamaBindingTest, InputRolesByNameElseByPosition) {
    struct Case {
        const char* args;
        const char* image;
        const char* mask;
    };
    // A name containing "mask" decides in any case and place, so "mask, image" is not read by
    // position. With no such name, as in "x, y", the first tensor is the image and the second the
    // mask. Arguments that are not tensors are passed over, which makes hole the second one after
    // the float scale.
    const Case cases[] = {
        {"image, mask", "image", "mask"},
        {"mask, image", "image", "mask"},
        {"Mask_Input, picture", "picture", "Mask_Input"},
        {"x, y", "x", "y"},
        {"img, scale: float, hole, extra: Tensor = torch.zeros(1)", "img", "hole"},
        {"photo, inpaint_mask, extra", "photo", "inpaint_mask"},
    };
    for (const Case& c : cases) {
        // Forward returns its image argument because LamaIO also refuses a model whose forward
        // returns no tensor.
        const auto m = model(std::string("def forward(self, ") + c.args + "):\n    return " +
                             std::string(c.image) + "\n");
        const LamaIO io(*m);
        EXPECT_EQ(io.imageName, c.image) << c.args;
        EXPECT_EQ(io.maskName, c.mask) << c.args;
        // These models carry no input_size attribute, so the size falls back to 800.
        EXPECT_EQ(io.size, 800) << c.args;
        EXPECT_EQ(io.outputName, "output") << c.args;
    }
}

TEST_F(LamaBindingTest, RefusesModelsWithoutAnImageAndAMask) {
    // One tensor is too few, also when an int follows it. Two arguments that are both named as
    // masks leave none for the image.
    for (const char* args : {"image", "image, steps: int", "mask_a, mask_b", ""}) {
        const auto m = model(std::string("def forward(self") + (*args ? ", " : "") + args +
                             "):\n    return torch.zeros(1)\n");
        EXPECT_EQ(lamaMessage([&] { LamaIO{*m}; }),
                  "Unexpected model inputs (need an image and a mask).")
            << args;
    }
    // A module without forward still loads; it is refused only here, for having no tensor inputs.
    const auto noForward = model("def other(self, image, mask):\n    return image\n");
    EXPECT_EQ(lamaMessage([&] { LamaIO{*noForward}; }),
              "Unexpected model inputs (need an image and a mask).");
}

TEST_F(LamaBindingTest, RefusesForwardThatReturnsNoTensor) {
    // The return type alone decides, when LamaIO is built and before anything runs. A list is
    // refused even though it holds a tensor, and so is a tuple of nothing but ints.
    for (const char* body :
         {"    return None\n", "    return 3\n", "    return [image]\n", "    return (1, 2)\n"}) {
        const auto m = model(std::string("def forward(self, image, mask):\n") + body);
        EXPECT_EQ(lamaMessage([&] { LamaIO{*m}; }), "The model has no outputs.") << body;
    }
}

TEST_F(LamaBindingTest, InputSizeAttribute) {
    const auto m =
        model("def forward(self, image, mask):\n    return image\n", {{"input_size", 512}});
    EXPECT_EQ(LamaIO(*m).size, 512);
}

TEST_F(LamaBindingTest, EncodesImageAsUnitFloatsAndMaskAsZeroOne) {
    // Image planes come back times 255; the mask comes back as a fourth plane of 0 or 200.
    const auto m = model("def forward(self, mask, image):\n"
                         "    return torch.cat([image * 255.0, mask * 200.0], 1)\n",
                         {{"input_size", 2}});
    // The script declares mask before image, so right colours also show that each input reached
    // the argument of its role. The mask plane comes fourth and must not show up in the result,
    // whose alpha stays 255.
    const auto out = Lama::predict(*m, rgba2x2, mask2x2);
    const std::vector<std::uint8_t> expected = {10, 20, 30, 255, 40,  50, 60,  255,
                                                70, 80, 90, 255, 255, 0,  128, 255};
    EXPECT_EQ(out, expected);

    // expand repeats the single mask plane over three channels, so the red byte of each pixel
    // shows the mask value the model saw.
    const auto maskOnly = model("def forward(self, image, mask):\n"
                                "    return (mask * 200.0).expand(1, 3, 2, 2)\n",
                                {{"input_size", 2}});
    const auto seen = Lama::predict(*maskOnly, rgba2x2, mask2x2);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(seen[k * 4], mask2x2[k] >= 128 ? 200 : 0) << k;
    }
}

TEST_F(LamaBindingTest, DecodesOutputWithScaleRuleAndClamps) {
    struct Case {
        const char* what;
        std::vector<float> values; // three planes of 2 x 2 (and maybe more)
        std::string shape;
        std::vector<std::uint8_t> red; // the four R bytes
    };
    // A largest value of up to 1.5 means the output is multiplied by 255; above that it is taken
    // as bytes. Results are clamped to 0...255 and cut, not rounded: 0.25 gives 63.75 and so 63,
    // while 1.5 gives 382.5 and so 255. The 9000s lie beyond the twelve elements that are read and
    // must not switch the scaling off.
    const Case cases[] = {
        {"0...1 is scaled",
         {0.0f, 0.5f, 1.0f, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0},
         "1, 3, 2, 2",
         {0, 127, 255, 63}},
        {"1.5 still counts as 0...1",
         {1.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "1, 3, 2, 2",
         {255, 127, 0, 0}},
        {"up to 200 is not scaled",
         {200.0f, 100.7f, 1.6f, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "1, 3, 2, 2",
         {200, 100, 1, 0}},
        {"negative and large values clamp",
         {-5.0f, 254.9f, 255.0f, 300.0f, 0, 0, 0, 0, 0, 0, 0, 0},
         "1, 3, 2, 2",
         {0, 254, 255, 255}},
        {"extra elements are ignored",
         {0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9000, 9000, 9000, 9000},
         "1, 4, 2, 2",
         {127, 0, 0, 0}},
        {"shape is ignored, order is not",
         {0, 0, 0, 0.2f, 0, 0, 0, 0, 0, 0, 0, 0},
         "12",
         {0, 0, 0, 51}},
    };
    for (const Case& c : cases) {
        const auto out = Lama::predict(*returning(c.values, c.shape), rgba2x2, mask2x2);
        ASSERT_EQ(out.size(), 16u) << c.what;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(out[k * 4], c.red[k]) << c.what << " pixel " << k;
            EXPECT_EQ(out[k * 4 + 3], 255) << c.what;
        }
    }
    // Green and blue come from the second and third planes.
    const auto planes = Lama::predict(
        *returning({0, 0, 0, 0, 10, 11, 12, 13, 20, 21, 22, 23}, "1, 3, 2, 2"), rgba2x2, mask2x2);
    // Planes become interleaved pixels: the first pixel takes elements 0, 4 and 8, which are 0, 10
    // and 20. The largest value is 23, so nothing is scaled.
    EXPECT_EQ(planes, (std::vector<std::uint8_t>{0, 10, 20, 255, 0, 11, 21, 255, 0, 12, 22, 255, 0,
                                                 13, 23, 255}));
}

TEST_F(LamaBindingTest, TooFewOutputElements) {
    // Three planes of 2 x 2 need 12 elements; 11 is one short.
    EXPECT_EQ(lamaMessage([&] {
                  Lama::predict(*returning(std::vector<float>(11, 0.5f), "11"), rgba2x2, mask2x2);
              }),
              "Unsupported model output.");
}

TEST_F(LamaBindingTest, TupleAndDictOutputs) {
    const std::map<std::string, std::int64_t> size2 = {{"input_size", 2}};
    const auto tuple = model("def forward(self, image, mask) -> Tuple[int, Tensor, Tensor]:\n"
                             "    return (1, torch.full([1, 3, 2, 2], 100.0), image)\n",
                             size2);
    // The output is named by its index in the tuple, and the int at index 0 is skipped. The 100
    // below comes from the first tensor; the image after it would give about 10.
    EXPECT_EQ(LamaIO(*tuple).outputName, "1");
    EXPECT_EQ(Lama::predict(*tuple, rgba2x2, mask2x2)[0], 100);

    const auto named = model("def forward(self, image, mask) -> Dict[str, Tensor]:\n"
                             "    return {'a': torch.full([1, 3, 2, 2], 10.0),\n"
                             "            'output': torch.full([1, 3, 2, 2], 20.0)}\n",
                             size2);
    // The entry called output wins over 'a', which comes first both in the script and in the
    // alphabet.
    EXPECT_EQ(Lama::predict(*named, rgba2x2, mask2x2)[0], 20);

    const auto sorted = model("def forward(self, image, mask) -> Dict[str, Tensor]:\n"
                              "    return {'b': torch.full([1, 3, 2, 2], 10.0),\n"
                              "            'a': torch.full([1, 3, 2, 2], 30.0)}\n",
                              size2);
    // Without an entry called output, the first key in sorted order is used: 'a' with 30, though
    // 'b' was inserted before it.
    EXPECT_EQ(Lama::predict(*sorted, rgba2x2, mask2x2)[0], 30);

    // The declared type promises tensors, so only the run can tell that none came. That is why the
    // message differs from the one for a model without outputs.
    const auto empty = model("def forward(self, image, mask) -> Dict[str, Tensor]:\n"
                             "    d: Dict[str, Tensor] = {}\n"
                             "    return d\n",
                             size2);
    EXPECT_EQ(lamaMessage([&] { Lama::predict(*empty, rgba2x2, mask2x2); }),
              "The model returned no output.");

    const auto nothing = model("def forward(self, image, mask) -> Optional[Tensor]:\n"
                               "    return None\n",
                               size2);
    EXPECT_EQ(lamaMessage([&] { Lama::predict(*nothing, rgba2x2, mask2x2); }),
              "The model returned no output.");
}

TEST_F(LamaBindingTest, BuffersOfAnotherSizeAreRefused) {
    const auto m = returning(std::vector<float>(12, 0.5f), "1, 3, 2, 2");
    // The image is 2,560,000 bytes where this model takes 16, while the mask fits. Only a
    // LamaError with some text is required, not its wording.
    const std::string message =
        lamaMessage([&] { Lama::predict(*m, std::vector<std::uint8_t>(800 * 800 * 4), mask2x2); });
    EXPECT_FALSE(message.empty());
}

TEST_F(LamaBindingTest, RuntimeErrorsPassThrough) {
    // The image has 12 elements and the view wants 49, so the failure arises inside forward and
    // must arrive as a ModelRuntimeError.
    const auto m = model("def forward(self, image, mask):\n"
                         "    return image.view(7, 7)\n",
                         {{"input_size", 2}});
    EXPECT_THROW(Lama::predict(*m, rgba2x2, mask2x2), ModelRuntimeError);
}

// The warm-up's last step, a rehearsal of the real size on zeros, only prepares: a model that
// wants more memory than it may have for that alone (here on purpose) still loads and erases.
TEST_F(LamaBindingTest, AModelThatFailsOnTheRehearsalStillWarmsUp) {
    // The condition holds only for an all-zero image of the real height, 2. The matrix then asked
    // for has 10^12 floats, about 4 TB.
    const auto m = model("def forward(self, image, mask):\n"
                         "    if image.size(2) == 2 and bool(image.sum() == 0.0):\n"
                         "        return image + torch.ones(1000000, 1000000).sum()\n"
                         "    return image\n",
                         {{"input_size", 2}});
    EXPECT_NO_THROW(Lama::warmUp(*m));
    // rgba2x2 is not all zeros, so this takes the plain branch; it also shows that the model is
    // still usable after the failed rehearsal.
    EXPECT_NO_THROW(Lama::predict(*m, rgba2x2, mask2x2));
}

} // namespace
} // namespace quillo
