// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"

#include <QCoreApplication>
#include <QString>
#include <optional>

namespace quillo {

// A new file that a download or an unpacking writes piece by piece. It is never written past
// what its disk can spare above a reserve, its failures say what went wrong and where, and it
// is removed on destruction unless released.
class StorageFile {
    Q_DECLARE_TR_FUNCTIONS(StorageFile)

public:
    // Left free on the disk by every download and unpacking unless told otherwise: the rest of
    // the system needs room too (the temporary folder can be memory). 64 MB, or a twentieth of
    // a small disk.
    static qint64 defaultReserve(const QString& folder);

    // reserve: bytes to leave free; none for defaultReserve().
    explicit StorageFile(QString path, std::optional<qint64> reserve = std::nullopt);
    ~StorageFile();
    StorageFile(const StorageFile&) = delete;
    StorageFile& operator=(const StorageFile&) = delete;

    const QString& path() const { return path_; }
    qint64 size() const { return written_; }

    // Creates the file; an existing one is an error.
    Expected<void> create();
    // Fails at once when a file of total bytes could not be completed on this disk.
    Expected<void> makeRoomFor(qint64 total) const;
    Expected<void> append(const char* data, qint64 size);
    Expected<void> close();
    // Flushes what was written to the disk, then closes: for a file about to replace another,
    // whose disk may only now find it has no room.
    Expected<void> closeDurably();
    // The file is the caller's from now on; returns its path.
    QString release();
    void remove();

    // A size as messages give it ("8.4 MB").
    static QString sizeText(qint64 bytes);
    // Bytes that can still be written in folder leaving reserve free; -1 when unknown.
    static qint64 spareBytes(const QString& folder, std::optional<qint64> reserve = std::nullopt);
    enum class Target { file, folder };
    // errno's meaning for the user, naming the place concerned: path is the file being written
    // or the folder being made.
    static QString describe(int error, const QString& path, Target target = Target::file);

private:
    // atLeast: needed is only a lower bound (a body of unknown length).
    Expected<void> notEnoughSpace(qint64 needed, bool atLeast, qint64 spare) const;
    QString folder() const;

    QString path_;
    std::optional<qint64> reserve_;
    int fd_ = -1;
    qint64 written_ = 0;
    bool created_ = false;
};

} // namespace quillo
