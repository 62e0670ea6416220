// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/FileDialogs.h"
#include "editor/QuilloModel.h"
#include "support/TestImages.h"

#include <deque>
#include <gtest/gtest.h>
#include <vector>

namespace quillo::test {

// Answers the editor's file questions from a queue; an empty queue means "cancel".
class FakeDialogs : public FileDialogs {
public:
    std::deque<QString> toOpen;
    std::deque<QString> toSave;
    QString lastProposedName;
    // The folder the last question would start in.
    QString lastFolder;
    int saveQuestions = 0;
    // Answers to the question about unsaved edits; an empty queue means "cancel".
    std::deque<UnsavedAnswer> unsavedAnswers;
    struct Asked {
        Leaving why;
        bool eraseRunning;
    };
    std::vector<Asked> unsavedQuestions;

    std::optional<QString> chooseImageToOpen(const QString& folder) override {
        lastFolder = folder;
        return take(toOpen);
    }
    std::optional<QString> chooseSaveLocation(const QString& folder,
                                              const QString& proposedName) override {
        return answerSave(folder, proposedName);
    }
    // Export answers come from the same queue as saves, at the size exportFullSize says.
    bool exportFullSize = true;
    ExportSizes lastSizes;
    std::optional<ExportChoice> chooseExportLocation(const QString& folder,
                                                     const QString& proposedName,
                                                     const ExportSizes& sizes) override {
        lastSizes = sizes;
        if (auto path = answerSave(folder, proposedName)) {
            return ExportChoice{*path, exportFullSize};
        }
        return std::nullopt;
    }
    UnsavedAnswer askAboutUnsavedEdits(Leaving why, bool eraseRunning) override {
        unsavedQuestions.push_back({why, eraseRunning});
        if (unsavedAnswers.empty()) {
            return UnsavedAnswer::cancel;
        }
        const UnsavedAnswer a = unsavedAnswers.front();
        unsavedAnswers.pop_front();
        return a;
    }

private:
    std::optional<QString> answerSave(const QString& folder, const QString& proposedName) {
        lastFolder = folder;
        lastProposedName = proposedName;
        ++saveQuestions;
        return take(toSave);
    }
    static std::optional<QString> take(std::deque<QString>& q) {
        if (q.empty()) {
            return std::nullopt;
        }
        QString s = q.front();
        q.pop_front();
        return s;
    }
};

// An editor with a pattern photo of the given size loaded from PNG bytes.
inline void loadPattern(QuilloModel& model, int width, int height) {
    model.load(pngBytes(patternImage(width, height)));
    ASSERT_TRUE(model.hasImage());
    ASSERT_FALSE(model.message());
}

} // namespace quillo::test
