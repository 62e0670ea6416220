// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace quillo {

// Where the model is downloaded from: the user's "modelURL" setting when it holds an https
// URL, else the built-in location.
namespace LamaSource {

inline constexpr const char* settingKey = "modelURL";

// Read afresh on every call; never empty.
QUrl url();
// Like url(), with fallback in place of the built-in location.
QUrl url(const QUrl& fallback);

QUrl defaultUrl();
// MD5 (hex) of the file at defaultUrl(): a download from there is code we will run.
QByteArray defaultMd5();
// No download from defaultUrl() may be larger than this: the file's size with a margin (the
// checksum decides whether the content is right).
qint64 defaultMaxBytes();

// The URL prompt's Save: trims the text; empty removes the setting; an https URL is stored;
// anything else leaves the setting as it was. Returns whether the setting changed: false also
// when the settings file could not be written.
bool storeFromPrompt(const QString& text);

// True when text parses as a URL whose scheme is written exactly "https" and that names a host.
bool isHttpsUrl(const QString& text);

} // namespace LamaSource

} // namespace quillo
