// What the formats' openers share: a failure, and a PNG opened from its bytes.
#pragma once

#include "picture_bytes.h"
#include "picture_file.h"

#include <QString>
#include <memory>

namespace mozarina {

OpenedPicture Failed(const QString& reason);
OpenedPicture OpenPng(const std::shared_ptr<const PictureBytes>& bytes);

} // namespace mozarina
