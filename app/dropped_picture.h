#pragma once

#include <QString>
#include <optional>

class QDropEvent;
class QMimeData;

namespace mozarina {

// The picture file a drag carries: exactly one local file whose first
// bytes are those of a picture the program reads, whatever it is called.
// Anything else (text, several files, a folder, a remote address) gives
// nothing.
std::optional<QString> DroppedPicture(const QMimeData* data);

// For a drag entering, moving over or dropped onto a window: takes the
// drag when it carries a picture, so the pointer says it may be dropped,
// and refuses it otherwise. The picture's path, or nothing.
std::optional<QString> AcceptOnlyPictures(QDropEvent* event);

} // namespace mozarina
