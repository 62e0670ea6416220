// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <variant>

class QMimeData;

namespace quillo {

// What a drag carries that the editor can open: only its first item counts, and a local file is
// preferred to image data.
namespace DropContent {

struct None {};
using Item = std::variant<None, QString, QByteArray>; // nothing, a file path, image bytes

// Whether a drag with this data may hover and drop. Cheap: reads no image data.
bool acceptable(const QMimeData& data);
// The file path or the image bytes to load, or None when the drop is refused.
Item of(const QMimeData& data);

} // namespace DropContent

} // namespace quillo
