#pragma once

#include <QString>

namespace quillo {

// What the user reads about the model's state, in the banner, the editor's messages and
// quillo-cli alike: one wording for each state and failure.
namespace ModelText {

// The banner rows.
QString notDownloaded();
// "Downloading model… 42%": the progress times 100, truncated toward zero.
QString downloading(double progress);
QString preparing();
QString ready();

// A model that could not be loaded or bound, with the runtime's or the binding's reason.
QString couldNotLoad(const QString& reason);
// The same for the installed model, with what the user can do about it.
QString installedCouldNotLoad(const QString& reason);
// The reason given when the runtime could not read the file: its own words are only detail.
QString damagedOrNotAModel();
// The installed model no longer matches the checksum written when it was installed.
QString installedDamaged();
// An installation that ran out of disk space.
QString notEnoughSpace(const QString& folder, double neededBytes, double freeBytes);
// An installation that found no usable model in the downloaded file.
QString notAModel(const QString& reason);

// Why an erase cannot start yet.
QString downloadFirst();
QString stillLoading();

} // namespace ModelText

} // namespace quillo
