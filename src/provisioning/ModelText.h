// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <chrono>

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
// The installed model is a pipe, a device, a folder or a link to one.
QString installedNotAFile();
// The installed model is larger than any installation makes.
QString installedTooLarge(qint64 maxBytes);
// An installation that ran out of disk space.
QString notEnoughSpace(const QString& folder, double neededBytes, double freeBytes);
// An installation that found no usable model in the downloaded file, or in the file the user
// named (sourceName, when not empty).
QString notAModel(const QString& reason, const QString& sourceName = {});
// An installation that the disk stood in the way of, with what the disk said.
QString couldNotInstall(const QString& reason);
// An unpacking that the temporary folder's disk stood in the way of.
QString couldNotUnpack(const QString& reason);
// A deletion that left the installed model in place.
QString couldNotDelete(const QString& reason);
// Another installation holds the model's folder.
QString installationUnderWay();
// Something other than a file where the model belongs.
QString notAModelFile(const QString& path);
// The file given to install.
QString noSuchFile(const QString& path);
QString couldNotCopy(const QString& path, const QString& reason);

// A download that ended without a model.
QString downloadFailed(const QString& description);
QString serverAnswered(int status);
QString couldNotStore(const QString& reason);
QString downloadDamaged();
QString announcedMoreThanModel(qint64 announced, qint64 maxBytes);
QString sentMoreThanModel(qint64 maxBytes);
QString sentMoreThanAnnounced(qint64 announced);
QString stalled(std::chrono::milliseconds time);
QString tooSlow(qint64 bytes, std::chrono::milliseconds time);

// quillo-cli erase --model given a zip that holds a model.
QString archiveGivenAsModel(const QString& path);

// Why an erase cannot start yet.
QString downloadFirst();
QString stillLoading();

} // namespace ModelText

} // namespace quillo
