#pragma once

#include <QFont>
#include <QString>

namespace mozarina {

// Every surface works at a fixed 96 dots per inch, so a point is 4/3 pixel
// on screen and off.
inline constexpr int kDotsPerInch = 96;
inline constexpr int kTwipsPerPixel = 15;

// A layout length in twips as pixels; every place in the saved layouts is a
// whole number of pixels.
constexpr int Px(int twips) { return twips / kTwipsPerPixel; }

// The faces the program names are not installed here, and fontconfig would swap
// "Lucida Console" for a proportional face. Each is mapped to an installed
// face that does the same job: "Lucida Console" to the fixed-pitch IPAGothic
// (every ASCII and half-width katakana character one cell wide),
// "ＭＳ Ｐゴシック" to IPAPGothic, "Verdana" to DejaVu Sans. Other names pass
// through unchanged.
QString MapFace(const QString& namedFace);

// A font of the mapped face at `points`, ready for a 96 dpi paint device.
QFont MakeFont(const QString& namedFace, double points);

// The face fontconfig actually gives for `font`.
QString ActualFace(const QFont& font);

} // namespace mozarina
