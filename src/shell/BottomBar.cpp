// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/BottomBar.h"

#include "editor/Limits.h"
#include "editor/QuilloModel.h"
#include "shell/ElidedLabel.h"
#include "shell/FadingNote.h"
#include "shell/Icons.h"
#include "shell/ShellStyle.h"
#include "shell/ShellText.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <cmath>

namespace quillo {

namespace {

// Lays out the brush and feather sliders, the Clear mask button, the status text and a fading note
// in one row, and keeps them in step with the editor model. A slider move goes to the model as a
// scaled number; the model's changed signal runs refresh(), which writes the values back under
// syncing_ so that they aren't sent again. Opening a photo can put a size note in the status until
// a timer or the first erase pass clears it. measureRows() finds the minimum of the full and the
// compact row, and resizeEvent() chooses between them.
constexpr qreal disabledOpacity = 0.4;
// Slider widths of the full and the compact row.
constexpr int brushWidth = 150;
constexpr int featherWidth = 130;
constexpr int compactBrushWidth = 100;
constexpr int compactFeatherWidth = 80;

QString clearTitle() {
    return BottomBar::tr("Clear mask");
}

// A frame of the given width that still fits the widest text it will hold in this font.
void fitWidth(QLabel* label, int width, const QString& widest) {
    // Fixed, so that a changing value doesn't shift its neighbours. With a width of 46, a text 52
    // pixels wide gets 54.
    label->setFixedWidth(qMax(width, label->fontMetrics().horizontalAdvance(widest) + 2));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Mind the order of the arguments: maximum comes before minimum.
QSlider* makeSlider(QWidget* parent, int maximum, int minimum, int width) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(minimum, maximum);
    s->setFixedWidth(width);
    // A hundredth of the range per arrow key and a tenth per page: 10 and 100 for feather's 0 to
    // 1000. qMax keeps a short range from getting a step of 0.
    s->setSingleStep(qMax(1, (maximum - minimum) / 100));
    s->setPageStep(qMax(1, (maximum - minimum) / 10));
    // Starts switched on, so the slider is faded until refresh() finds it usable. The slider owns
    // the effect.
    auto* fade = new QGraphicsOpacityEffect(s);
    fade->setOpacity(disabledOpacity);
    s->setGraphicsEffect(fade);
    return s;
}

} // namespace

BottomBar::BottomBar(QuilloModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    ShellStyle::makeBar(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 9, 14, 9);
    layout->setSpacing(18);

    const QColor secondary = ShellStyle::secondaryText(palette());
    const QFont caption = ShellStyle::caption(font());

    auto* brushGroup = new QHBoxLayout;
    brushGroup->setSpacing(8);
    auto* dot = new QLabel(this);
    dot->setPixmap(Icons::tinted(QStringLiteral("circle.fill"), secondary)
                       .pixmap(QSize(14, 14), devicePixelRatioF()));
    auto* brushTitle = new QLabel(tr("Brush"), this);
    fitWidth(brushTitle, 38, brushTitle->text());
    // A brush size of 12.5 is slider position 1250.
    brush_ = makeSlider(this, int(Limits::maxBrushSize * brushScale),
                        int(Limits::minBrushSize * brushScale), brushWidth);
    brushValue_ = new QLabel(this);
    brushValue_->setFont(caption);
    ShellStyle::setTextColor(brushValue_, secondary);
    // Comes after setFont(), because the width is measured in the label's current font.
    fitWidth(brushValue_, 46, ShellText::brushSize(Limits::maxBrushSize));
    brushGroup->addWidget(dot);
    brushGroup->addWidget(brushTitle);
    brushGroup->addWidget(brush_);
    brushGroup->addWidget(brushValue_);

    auto* featherGroup = new QHBoxLayout;
    featherGroup->setSpacing(8);
    auto* featherTitle = new QLabel(tr("Feather"), this);
    fitWidth(featherTitle, 50, featherTitle->text());
    feather_ = makeSlider(this, featherScale, 0, featherWidth);
    featherValue_ = new QLabel(this);
    featherValue_->setFont(caption);
    ShellStyle::setTextColor(featherValue_, secondary);
    fitWidth(featherValue_, 36, ShellText::feather(1));
    featherGroup->addWidget(featherTitle);
    featherGroup->addWidget(feather_);
    featherGroup->addWidget(featherValue_);

    clear_ = new QPushButton(Icons::symbol(QStringLiteral("xmark.circle")), clearTitle(), this);

    // A long error is cut to one line, so the bar keeps its height and the window its width.
    status_ = new ElidedLabel(this);
    status_->setFont(ShellStyle::callout(font()));
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    layout->addLayout(brushGroup);
    layout->addLayout(featherGroup);
    // Beside the status, never in its place: the editor's message stays as it is.
    note_ = new FadingNote(this);
    note_->setFont(ShellStyle::callout(font()));
    ShellStyle::setTextColor(note_, ShellStyle::secondaryText(palette()));

    layout->addWidget(clear_);
    // The only stretch in the row: the status takes all the width left over.
    layout->addWidget(status_, 1);
    layout->addWidget(note_);

    // The bar states its own minimum, the compact row's, so that a narrow window can have it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    measureRows();

    // Without the guard, refresh() would send the rounded position back: a size of 12.346 becomes
    // 1235 and would return to the model as 12.35.
    connect(brush_, &QSlider::valueChanged, this, [this](int v) {
        if (!syncing_) {
            model_.setBrushSize(double(v) / brushScale);
        }
    });
    connect(feather_, &QSlider::valueChanged, this, [this](int v) {
        if (!syncing_) {
            model_.setFeather(double(v) / featherScale);
        }
    });
    connect(clear_, &QPushButton::clicked, this, [this] { model_.clearMask(); });
    connect(&model_, &QuilloModel::changed, this, &BottomBar::refresh);
    sizeNoteTimer_.setSingleShot(true);
    sizeNoteTimer_.setInterval(sizeNoteMs);
    connect(&sizeNoteTimer_, &QTimer::timeout, this, [this] {
        sizeNote_.clear();
        refresh();
    });
    // start() begins the time again, so a second photo opened soon after the first has its note
    // for the full time. An empty note leaves the usual status showing.
    connect(&model_, &QuilloModel::photoOpened, this, [this] {
        sizeNote_ = model_.sizeNote();
        sizeNoteTimer_.start();
        refresh();
    });
    connect(&model_, &QuilloModel::written, note_,
            [this](const QString& path) { note_->flash(ShellText::savedAs(path)); });
    connect(&model_, &QuilloModel::copied, note_, [this] { note_->flash(ShellText::copied()); });
    refresh();
}

void BottomBar::setCompact(bool on) {
    // Called on every resize, so nothing is done unless the mode really changes.
    if (on == compact_) {
        return;
    }
    compact_ = on;
    brush_->setFixedWidth(on ? compactBrushWidth : brushWidth);
    feather_->setFixedWidth(on ? compactFeatherWidth : featherWidth);
    clear_->setText(on ? QString() : clearTitle());
    // Without its text the button is only an icon, so the tooltip takes over the name.
    clear_->setToolTip(on ? clearTitle() : QString());
    if (layout()) {
        // Drops the cached sizes, since measureRows() reads the layout's minimum right after
        // switching.
        layout()->invalidate();
    }
}

void BottomBar::measureRows() {
    // Measured in the fonts and style the bar is shown with.
    ensurePolished();
    // Measuring means really switching to each form in turn; the mode found here is put back
    // afterwards. Needs the row's widgets and layout to be in place.
    const bool was = compact_;
    setCompact(false);
    fullMinimumWidth_ = layout()->minimumSize().width();
    setCompact(true);
    compactMinimum_ = layout()->minimumSize();
    setCompact(was);
    // minimumSizeHint() may now give another size, and the parent layout has to ask again.
    updateGeometry();
}

void BottomBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Either one changes how wide the texts and controls are, so both minimums are out of date.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measureRows();
    }
}

void BottomBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Compared with the full row's minimum in either mode, so the bar doesn't flicker at the
    // limit: with a minimum of 700, 699 is compact and 700 is full.
    setCompact(width() < fullMinimumWidth_);
}

void BottomBar::refresh() {
    // setValue() emits valueChanged before it returns; the flag keeps those signals from reaching
    // the model.
    syncing_ = true;
    const int brush = int(std::lround(model_.brushSize() * brushScale));
    if (brush_->value() != brush) {
        brush_->setValue(brush);
    }
    const int feather = int(std::lround(model_.feather() * featherScale));
    if (feather_->value() != feather) {
        feather_->setValue(feather);
    }
    syncing_ = false;

    // Taken from the model and not from the slider, whose position is rounded.
    brushValue_->setText(ShellText::brushSize(model_.brushSize()));
    featherValue_->setText(ShellText::feather(model_.feather()));

    // The texts stay readable while the controls are off.
    const bool usable = model_.hasImage() && !model_.isBusy();
    for (QSlider* s : {brush_, feather_}) {
        s->setEnabled(usable);
        // Some styles draw a disabled slider exactly like an enabled one.
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(s->graphicsEffect())) {
            fade->setEnabled(!usable);
        }
    }
    // Clearing needs paint in the mask besides an image and an idle editor.
    clear_->setEnabled(usable && model_.maskHasPaint());

    ShellText::Status s = ShellText::status(model_.message(), model_.passes());
    if (model_.passes() > 0) {
        sizeNote_.clear(); // the first erase has taken the status over
    }
    // An error is never hidden by the size note; it shows at once, and the note returns if the
    // error goes before its time is up.
    if (!s.isError && !sizeNote_.isEmpty()) {
        s.text = sizeNote_;
    }
    statusIsError_ = s.isError;
    status_->setText(s.text);
    // The whole message, and what the failing library said behind it, for whoever wants it.
    QString tip = s.isError ? s.text : QString();
    if (s.isError && !model_.messageDetail().isEmpty()) {
        tip += QStringLiteral("\n\n") + model_.messageDetail();
    }
    status_->setToolTip(tip);
    // Set on each refresh, because the same label shows errors and ordinary messages in turn.
    ShellStyle::setTextColor(status_, s.isError ? ShellStyle::errorRed()
                                                : ShellStyle::secondaryText(palette()));
}

} // namespace quillo
