// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ModelBanner.h"

#include "provisioning/ModelManager.h"
#include "provisioning/ModelText.h"
#include "shell/Icons.h"
#include "shell/ShellStyle.h"
#include "shell/Spinner.h"
#include "shell/UrlPrompt.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quillo {

namespace {

// Shows the model manager's current state as one row: a leading icon, bar or spinner, a text and
// the buttons that fit the state. The constructor builds every widget once, and refresh() then
// only fills them and switches their visibility, first at the end of construction and later on the
// manager's two signals. Button clicks call the manager or open a dialog without touching the row
// themselves. leading(), button() and buttonTitles() keep no record of their own but read the
// widgets' visibility back.
constexpr int progressSteps = 1000;
constexpr int iconSide = 16;

} // namespace

ModelBanner::ModelBanner(ModelManager& manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The contents sit in a widget of their own, so the row's margins do not apply to the divider
    // below it, which spans the full width.
    row_ = new QWidget(this);
    ShellStyle::makeBar(row_);
    row_->setFont(ShellStyle::callout(font()));
    auto* layout = new QHBoxLayout(row_);
    layout->setContentsMargins(14, 7, 14, 7);
    layout->setSpacing(10);

    icon_ = new QLabel(row_);
    icon_->setFixedSize(iconSide, iconSide);
    progress_ = new QProgressBar(row_);
    progress_->setFixedWidth(220);
    progress_->setRange(0, progressSteps);
    progress_->setTextVisible(false);
    spinner_ = new Spinner(row_);

    text_ = new QLabel(row_);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lines past the third fall outside the label and are cut.
    text_->setMaximumHeight(maxTextLines * text_->fontMetrics().lineSpacing());

    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(progress_, 0, Qt::AlignVCenter);
    layout->addWidget(spinner_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 1, Qt::AlignVCenter);

    // Also enters the button in buttons_, the list refresh() walks to show and hide; a button left
    // out of it would keep its visibility in every state.
    auto addButton = [&](const QString& title) {
        auto* b = new QPushButton(title, row_);
        layout->addWidget(b, 0, Qt::AlignVCenter);
        buttons_.append(b);
        return b;
    };
    // One order serves every row: each row shows a subsequence of it.
    setUrl_ = addButton(tr("Set URL…"));
    download_ = addButton(tr("Download model"));
    tryAgain_ = addButton(tr("Try again"));
    cancel_ = addButton(tr("Cancel"));
    delete_ = addButton(tr("Delete model"));

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    divider->setForegroundRole(QPalette::Mid);

    outer->addWidget(row_);
    outer->addWidget(divider);

    // The handlers that only call the manager capture this pointer and use the manager as context
    // object, so Qt drops those connections when it is destroyed.
    ModelManager* m = &manager_;
    connect(setUrl_, &QPushButton::clicked, this, [this] { askURL(window()); });
    connect(download_, &QPushButton::clicked, m, [m] { m->download(); });
    connect(tryAgain_, &QPushButton::clicked, m, [m] { m->download(); });
    connect(cancel_, &QPushButton::clicked, m, [m] { m->cancelDownload(); });
    // The banner is the context here, because the handler needs its window as the dialog's parent.
    connect(delete_, &QPushButton::clicked, this, [this, m] {
        if (confirmDelete(window())) {
            m->deleteModel();
        }
    });
    connect(m, &ModelManager::stateChanged, this, &ModelBanner::refresh);
    connect(m, &ModelManager::downloadProgressChanged, this, &ModelBanner::refresh);
    // Draws the state the manager is already in, without waiting for a signal.
    refresh();
}

void ModelBanner::refresh() {
    using Kind = ModelManager::State::Kind;
    const ModelManager::State& state = manager_.state();

    Leading leading = Leading::icon;
    QIcon icon;
    QString text;
    QColor textColor = palette().color(QPalette::WindowText);
    // Stays empty while loading, which hides all the buttons.
    QList<QPushButton*> shown;

    switch (state.kind) {
    case Kind::notDownloaded:
        icon = Icons::symbol(QStringLiteral("arrow.down.circle"));
        text = ModelText::notDownloaded();
        shown = {setUrl_, download_};
        break;
    case Kind::downloading: {
        leading = Leading::progress;
        // QProgressBar ignores a value outside its range, so the fraction is clamped first: 0.4567
        // becomes step 457, and 1.2 becomes 1000. The text gets the unclamped fraction.
        const double p = std::clamp(manager_.downloadProgress(), 0.0, 1.0);
        progress_->setValue(int(std::lround(p * progressSteps)));
        text = ModelText::downloading(manager_.downloadProgress());
        shown = {cancel_};
        break;
    }
    case Kind::loading:
        leading = Leading::spinner;
        text = ModelText::preparing();
        break;
    case Kind::ready:
        icon = Icons::tinted(QStringLiteral("checkmark.circle"), ShellStyle::successGreen());
        text = ModelText::ready();
        textColor = ShellStyle::secondaryText(palette());
        shown = {delete_};
        break;
    case Kind::failed:
        icon =
            Icons::tinted(QStringLiteral("exclamationmark.triangle.fill"), ShellStyle::errorRed());
        text = state.message;
        textColor = ShellStyle::errorRed();
        shown = {setUrl_, tryAgain_};
        // Asked afresh on every rendering: only whether anything is there.
        if (QFileInfo::exists(ModelManager::compiledPath()) ||
            QFileInfo(ModelManager::compiledPath()).isSymLink()) {
            // exists() follows links and is false for a broken one; the separate link test still
            // offers deletion then.
            shown.append(delete_);
        }
        break;
    }

    icon_->setVisible(leading == Leading::icon);
    progress_->setVisible(leading == Leading::progress);
    spinner_->setVisible(leading == Leading::spinner);
    if (leading == Leading::icon) {
        // The size is in logical pixels: at a device ratio of 2 the icon is rendered for 32 x 32
        // real pixels and stays sharp in its 16 x 16 label.
        icon_->setPixmap(icon.pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));
    }
    text_->setText(text);
    // What the failing library said, for whoever wants it.
    text_->setToolTip(state.kind == Kind::failed ? state.detail : QString());
    ShellStyle::setTextColor(text_, textColor);
    for (QPushButton* b : buttons_) {
        // Only membership in shown counts; the order on screen is that of the layout.
        b->setVisible(shown.contains(b));
    }
}

QString ModelBanner::text() const {
    return text_->text();
}

QStringList ModelBanner::buttonTitles() const {
    QStringList titles;
    for (QPushButton* b : buttons_) {
        // Asks whether the button would be visible if row_ were, so the answer is right even
        // before the window is shown, when isVisible() is false for every button.
        if (b->isVisibleTo(row_)) {
            titles.append(b->text());
        }
    }
    return titles;
}

ModelBanner::Leading ModelBanner::leading() const {
    if (progress_->isVisibleTo(row_)) {
        return Leading::progress;
    }
    if (spinner_->isVisibleTo(row_)) {
        return Leading::spinner;
    }
    // refresh() shows exactly one leading widget, so with neither of the others it is the icon.
    return Leading::icon;
}

QPushButton* ModelBanner::button(const QString& title) const {
    for (QPushButton* b : buttons_) {
        // Titles are compared as translated, and a hidden button does not match: while
        // downloading, asking for the title of download_ gives null.
        if (b->text() == title && b->isVisibleTo(row_)) {
            return b;
        }
    }
    return nullptr;
}

void ModelBanner::askURL(QWidget* parent) {
    // The prompt stores the URL itself when Save is confirmed.
    QPointer<UrlPrompt> prompt = new UrlPrompt(parent);
    // exec() runs its own event loop, in which the parent may be destroyed and take the prompt
    // with it. The QPointer is null then, and deleting null does nothing.
    prompt->exec();
    delete prompt;
}

bool ModelBanner::confirmDelete(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, tr("Delete model"), tr("Delete the inpainting model?"),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("deleteModelConfirmation"));
    box.setInformativeText(tr("Erasing needs the model, so it will have to be downloaded again."));
    QPushButton* remove = box.addButton(tr("Delete model"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QMessageBox::Cancel);
    // Enter and Escape both lead to Cancel, so the model is deleted only when the other button is
    // chosen on purpose.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == remove;
}

} // namespace quillo
