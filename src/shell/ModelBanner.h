// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillo {

class ModelManager;
class Spinner;

// The strip above the work area that tells where the inpainting model stands and offers what
// fits that state: fetch it, follow and cancel the download, remove it, retry, change the URL.
// Always shown; it re-reads the manager on every change.
class ModelBanner : public QWidget {
    Q_OBJECT

public:
    enum class Leading { icon, progress, spinner };

    ModelBanner(ModelManager& manager, QWidget* parent = nullptr);

    // The download URL prompt: modal, stores through the model source setting on Save.
    static void askURL(QWidget* parent = nullptr);
    // Asks before "Delete model" removes the download; true when the user confirms.
    static bool confirmDelete(QWidget* parent = nullptr);

    // What the row shows now.
    QString text() const;
    QStringList buttonTitles() const;
    Leading leading() const;
    QProgressBar* progressBar() const { return progress_; }
    QLabel* textLabel() const { return text_; }
    QPushButton* button(const QString& title) const;

    // The failed row's text shows at most this many lines.
    static constexpr int maxTextLines = 3;

private:
    void refresh();

    ModelManager& manager_;
    QWidget* row_;
    QLabel* icon_;
    QProgressBar* progress_;
    Spinner* spinner_;
    QLabel* text_;
    QList<QPushButton*> buttons_;
    QPushButton* setUrl_;
    QPushButton* download_;
    QPushButton* tryAgain_;
    QPushButton* cancel_;
    QPushButton* delete_;
};

} // namespace quillo
