// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ModelText.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

// Checks that the download text cuts the percentage down instead of rounding it: 0.999 has to read
// 99%, so that 100% is kept for a progress of 1.
TEST(ModelText, DownloadPercentageIsTruncated) {
    const struct {
        double progress;
        const char* text;
    } cases[] = {{0, "Downloading model\u2026 0%"},
                 {0.42, "Downloading model\u2026 42%"},
                 {0.999, "Downloading model\u2026 99%"},
                 {1, "Downloading model\u2026 100%"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ModelText::downloading(c.progress), QString::fromUtf8(c.text)) << c.progress;
    }
}

} // namespace
} // namespace quillo
