// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ShellText.h"

#include "shell/QtFileDialogs.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

// Pins down the strings shown for brush size, feather and status, and the rule that adds an
// extension to an export name. Each test walks a table of inputs and expected results and shares
// no state with the others, so their order does not matter. Numbers lose their fraction instead of
// being rounded, so 2.9 reads "2 px".
TEST(ShellText, ValuesAreTruncatedNotRounded) {
    const struct {
        double brush;
        const char* text;
    } brushes[] = {{2.9, "2 px"}, {400, "400 px"}, {24.7, "24 px"}, {48, "48 px"}, {2, "2 px"}};
    for (const auto& c : brushes) {
        EXPECT_EQ(ShellText::brushSize(c.brush), QString::fromUtf8(c.text)) << c.brush;
    }
    const struct {
        double feather;
        const char* text;
    } feathers[] = {{0.29, "28%"}, {0.999, "99%"}, {1, "100%"}, {0, "0%"}, {0.35, "35%"}};
    for (const auto& c : feathers) {
        // 0.29 gives 28%, because 0.29 * 100 comes out just below 29 in binary floating point and
        // is then cut.
        EXPECT_EQ(ShellText::feather(c.feather), QString::fromUtf8(c.text)) << c.feather;
    }
}

// A message hides the pass count and marks the status as an error. Without one, zero passes give
// an empty text, and the singular is used for 1 alone.
TEST(ShellText, StatusShowsMessageOverPasses) {
    const struct {
        std::optional<QString> message;
        qint64 passes;
        const char* text;
        bool isError;
    } cases[] = {
        {std::nullopt, 0, "", false},
        {std::nullopt, 1, "1 erase pass", false},
        {std::nullopt, 2, "2 erase passes", false},
        {std::nullopt, 11, "11 erase passes", false},
        {QStringLiteral("Couldn't read that image."), 3, "Couldn't read that image.", true},
        {QStringLiteral("Couldn't read that image."), 0, "Couldn't read that image.", true},
    };
    for (const auto& c : cases) {
        const ShellText::Status s = ShellText::status(c.message, c.passes);
        EXPECT_EQ(s.text, QString::fromUtf8(c.text)) << c.passes;
        EXPECT_EQ(s.isError, c.isError) << c.passes;
    }
}

} // namespace
} // namespace quillo

// An export name without a known extension gets the chosen filter's; a known one wins.
TEST(ExportDialog, NamesTakeTheFiltersExtensionOnlyWhenTheyHaveNone) {
    const QStringList filters = quillo::QtFileDialogs::exportFilters();
    // The table below picks filters by index, up to 3, so a shorter list has to stop the test
    // here.
    ASSERT_EQ(filters.size(), 4);
    const struct {
        const char* path;
        int filter;
        const char* result;
    } cases[] = {
        {"/p/photo", 0, "/p/photo.jpg"},       {"/p/photo", 1, "/p/photo.webp"},
        {"/p/photo", 3, "/p/photo.tif"},       {"/p/photo.PNG", 0, "/p/photo.PNG"},
        {"/p/photo.jpeg", 2, "/p/photo.jpeg"}, {"/p/a.b (edited)", 2, "/p/a.b (edited).png"},
    };
    for (const auto& c : cases) {
        // "photo.PNG" keeps its name under the jpg filter, so case does not matter. In "a.b
        // (edited)" the part after the dot is no known extension, so ".png" is added.
        EXPECT_EQ(quillo::QtFileDialogs::withExportSuffix(c.path, filters[c.filter]), c.result)
            << c.path;
    }
}
