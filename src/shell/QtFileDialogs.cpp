// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/QtFileDialogs.h"

#include "shell/ShellText.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>

namespace quillo {

namespace {

// The open photo's folder when there is one, else the user's pictures.
QString startFolder(const QString& folder) {
    // The empty check is needed because QDir takes an empty path as the current directory, which
    // would pass the exists() test.
    if (!folder.isEmpty() && QDir(folder).exists()) {
        return folder;
    }
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The platform can name a pictures folder that was never created, so it is tested before use
    // and the home folder stands in.
    return QDir(pictures).exists() ? pictures : QDir::homePath();
}

// The filter is kept as untranslated source text. label() translates it, and the code that looks
// up a kind by filter compares against that translated form.
struct ExportKind {
    const char* filter;
    // The first is added to a name that has none of them.
    QStringList suffixes;
};
// The order here is the order in the export dialog, and the first entry is the filter selected
// when nothing else matches. QT_TRANSLATE_NOOP only marks the text for extraction; the translation
// happens in label(). The suffixes must be lower case, because names are lowered before they are
// compared with them.
const ExportKind exportKinds[] = {
    {QT_TRANSLATE_NOOP("QtFileDialogs", "JPEG image (*.jpg *.jpeg)"), {"jpg", "jpeg", "jpe"}},
    {QT_TRANSLATE_NOOP("QtFileDialogs", "WebP image (*.webp)"), {"webp"}},
    {QT_TRANSLATE_NOOP("QtFileDialogs", "PNG image (*.png)"), {"png"}},
    {QT_TRANSLATE_NOOP("QtFileDialogs", "TIFF image (*.tif *.tiff)"), {"tif", "tiff"}},
};

// The filter as the dialog shows it, in the user's language.
QString label(const ExportKind& kind) {
    return QCoreApplication::translate("QtFileDialogs", kind.filter);
}

} // namespace

QString QtFileDialogs::imageFilter() {
    static const QStringList suffixes{"png", "jpg",  "jpeg", "jpe",  "jfif", "webp",
                                      "tif", "tiff", "gif",  "heic", "heif", "avif"};
    QStringList patterns;
    for (const QString& s : suffixes) {
        // Each suffix goes in twice, as *.png and *.PNG, because pattern matching can be
        // case-sensitive.
        patterns << "*." + s;
        patterns << "*." + s.toUpper();
    }
    return tr("Images (%1)").arg(patterns.join(' '));
}

std::optional<QString> QtFileDialogs::chooseImageToOpen(const QString& folder) {
    QFileDialog dialog(parent_, tr("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(imageFilter());
    dialog.setDirectory(startFolder(folder));
    // Cancelling and an accepted dialog without a file both come back as no value, so a caller has
    // one case to handle.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

std::optional<QString> QtFileDialogs::chooseSaveLocation(const QString& folder,
                                                         const QString& proposedName) {
    QFileDialog dialog(parent_, tr("Save as PNG"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(tr("PNG image (*.png)"));
    // A name typed without an extension gets this one from the dialog: "beach" comes back as
    // "beach.png".
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.setDirectory(startFolder(folder));
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

QStringList QtFileDialogs::exportFilters() {
    QStringList filters;
    for (const ExportKind& k : exportKinds) {
        filters << label(k);
    }
    return filters;
}

// Any known export suffix in the name wins over the filter: "beach.JPG" stays as it is even under
// the PNG filter. Otherwise the filter's first suffix is appended, not swapped in, so "beach.v2"
// under the WebP filter becomes "beach.v2.webp".
QString QtFileDialogs::withExportSuffix(const QString& path, const QString& filter) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const ExportKind& k : exportKinds) {
        if (k.suffixes.contains(suffix)) {
            return path;
        }
    }
    for (const ExportKind& k : exportKinds) {
        // This compares displayed text, so the filter must come from exportFilters() in the same
        // language. One that matches no kind falls through to PNG below.
        if (filter == label(k)) {
            return path + '.' + k.suffixes.first();
        }
    }
    return path + QStringLiteral(".png");
}

namespace {
QString sizeText(QSize size) {
    return QString::number(size.width()) + QStringLiteral(" \u00d7 ") +
           QString::number(size.height());
}
} // namespace

QString QtFileDialogs::fullSizeText(QSize size) {
    return tr("Full size, %1").arg(sizeText(size));
}

QString QtFileDialogs::editingSizeText(QSize size) {
    return tr("Editing size, %1").arg(sizeText(size));
}

std::optional<ExportChoice> QtFileDialogs::chooseExportLocation(const QString& folder,
                                                                const QString& proposedName,
                                                                const ExportSizes& sizes) {
    QFileDialog dialog(parent_, tr("Export"));
    // Stays null when no size choice is offered, which the result below reads as full size.
    QComboBox* size = nullptr;
    if (sizes.reduced()) {
        // The size choice goes below the file type, in Qt's own dialog, which can hold it.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // The cast depends on Qt's own dialog using a grid layout. With another layout the dialog
        // still works, just without the size choice.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            size = new QComboBox(&dialog);
            size->setObjectName(QStringLiteral("exportSize"));
            size->addItem(fullSizeText(sizes.full));
            size->addItem(editingSizeText(sizes.editing));
            auto* label = new QLabel(tr("Size:"), &dialog);
            label->setBuddy(size);
            // Read once for both widgets: adding the label makes the grid grow, so a second
            // rowCount() would put the box one row lower.
            const int row = grid->rowCount();
            grid->addWidget(label, row, 0);
            grid->addWidget(size, row, 1);
        }
    }
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(exportFilters());
    // The filter that matches the proposed name, so the two agree from the start.
    const QString proposedSuffix = QFileInfo(proposedName).suffix().toLower();
    // Keeps the default suffix in step with the selected filter; selecting the TIFF filter, for
    // example, makes it "tif".
    const auto useFilter = [&dialog](const QString& filter) {
        for (const ExportKind& k : exportKinds) {
            if (filter == label(k)) {
                // A name typed without an extension gets this one before the dialog asks
                // whether to replace an existing file.
                dialog.setDefaultSuffix(k.suffixes.first());
            }
        }
    };
    // "beach.tiff" selects the TIFF filter here. A name with no known suffix leaves the first
    // filter, JPEG, selected.
    for (const ExportKind& k : exportKinds) {
        if (k.suffixes.contains(proposedSuffix)) {
            dialog.selectNameFilter(label(k));
        }
    }
    // filterSelected reports the user's own choices, so the starting filter has to be applied by
    // hand.
    useFilter(dialog.selectedNameFilter());
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, useFilter);
    dialog.setDirectory(startFolder(folder));
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // The default suffix covers names without an extension. A name like "beach.v2" already has one
    // as far as the dialog is concerned, so withExportSuffix adds the export suffix. Index 0 is
    // the full size entry, added first above; reordering the items would turn the choice round.
    return ExportChoice{
        withExportSuffix(dialog.selectedFiles().first(), dialog.selectedNameFilter()),
        !size || size->currentIndex() == 0};
}

FileDialogs::UnsavedAnswer QtFileDialogs::askAboutUnsavedEdits(Leaving why, bool eraseRunning) {
    QMessageBox box(parent_);
    box.setWindowTitle(QStringLiteral("Quillo"));
    box.setIcon(QMessageBox::Warning);
    box.setText(ShellText::unsavedQuestion(why));
    if (eraseRunning) {
        box.setInformativeText(ShellText::eraseEndsOnClose());
    }
    QPushButton* exportFirst = box.addButton(ShellText::exportButton(), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(ShellText::discardButton(), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(ShellText::cancelButton(), QMessageBox::RejectRole);
    // Enter exports, the answer that keeps the work, while Escape or closing the box counts as
    // Cancel. Discarding takes a deliberate choice of its button.
    box.setDefaultButton(exportFirst);
    box.setEscapeButton(cancel);
    box.exec();
    // The answer is read from the clicked button, and whatever is neither Export nor Discard ends
    // as cancel.
    if (box.clickedButton() == exportFirst) {
        return UnsavedAnswer::exportFirst;
    }
    if (box.clickedButton() == discard) {
        return UnsavedAnswer::discard;
    }
    return UnsavedAnswer::cancel;
}

} // namespace quillo
