#pragma once

#include "platform/face_names.h"

#include <QFont>
#include <QString>

namespace mozarina {

inline constexpr int kTwipsPerPixel = 15;

// A layout length in twips as pixels; every place in the saved layouts is a
// whole number of pixels.
constexpr int Px(int twips) { return twips / kTwipsPerPixel; }

// MappedFace (platform/face_names.h) of a face name.
QString MapFace(const QString& namedFace);

// A font of the mapped face at `points`, ready for a 96 dpi paint device.
QFont MakeFont(const QString& namedFace, double points);

// The face fontconfig actually gives for `font`.
QString ActualFace(const QFont& font);

} // namespace mozarina
