// SPDX-License-Identifier: GPL-3.0-or-later
// The export dialog's size choice: offered only for a photo edited reduced, full size first.
#include "shell/QtFileDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Answers the dialog once it shows: the size at sizeIndex (when there is a choice) and the name.
struct Answer {
    // -1 leaves the dialog's own selection as it is, which lets a test see the default.
    int sizeIndex = -1;
    QString name;
    QStringList sizes; // what the choice offered
    bool hadChoice = false;
};

// Opens the real dialog and plays the user. The timer has to be started first, because
// chooseExportLocation does not return until the dialog is closed; the timer fires inside the
// dialog's own event loop. answer works both ways: it brings the size and name to choose and takes
// back what was offered.
std::optional<ExportChoice> ask(const ExportSizes& sizes, Answer& answer) {
    QWidget parent;
    QtFileDialogs dialogs(&parent);
    QTimer::singleShot(0, [&answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        // The box is found by its object name, exportSize; without one, hadChoice stays false.
        if (auto* size = dialog->findChild<QComboBox*>(QStringLiteral("exportSize"))) {
            answer.hadChoice = true;
            for (int i = 0; i < size->count(); ++i) {
                answer.sizes << size->itemText(i);
            }
            if (answer.sizeIndex >= 0) {
                size->setCurrentIndex(answer.sizeIndex);
            }
        }
        dialog->selectFile(answer.name);
        // accept is protected in QFileDialog, so it is invoked by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // Only the folder the dialog starts in: the tests answer with absolute paths in a directory of
    // their own.
    QTemporaryDir dir;
    return dialogs.chooseExportLocation(dir.path(), QStringLiteral("photo (edited).jpg"), sizes);
}

TEST(ExportDialogSize, AReducedPhotoOffersBothSizesFullFirst) {
    QTemporaryDir dir;
    const ExportSizes reduced{QSize(6000, 4000), QSize(3072, 2048)};
    Answer full{-1, dir.filePath("a.jpg")};
    const auto first = ask(reduced, full);
    ASSERT_TRUE(first);
    EXPECT_TRUE(full.hadChoice);
    EXPECT_EQ(full.sizes, (QStringList{QString::fromUtf8("Full size, 6000 × 4000"),
                                       QString::fromUtf8("Editing size, 3072 × 2048")}));
    EXPECT_TRUE(first->fullSize);
    EXPECT_EQ(first->path, dir.filePath("a.jpg"));

    Answer editing{1, dir.filePath("b.jpg")};
    const auto second = ask(reduced, editing);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->fullSize);

    Answer none{-1, dir.filePath("c.jpg")};
    // Equal sizes mean the photo is not edited reduced, so there is no box and the result counts
    // as full size.
    const auto same = ask({QSize(800, 600), QSize(800, 600)}, none);
    ASSERT_TRUE(same);
    EXPECT_FALSE(none.hadChoice);
    EXPECT_TRUE(same->fullSize);
}

} // namespace
} // namespace quillo
