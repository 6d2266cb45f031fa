#include "fonts.h"

#include "face_names.h"

#include <QFontInfo>

namespace mozarina {

QString MapFace(const QString& namedFace) { return QString::fromStdString(MappedFace(namedFace.toStdString())); }

QFont MakeFont(const QString& namedFace, double points)
{
    QFont font(MapFace(namedFace));
    if (points > 0)
        font.setPointSizeF(points);
    // Left to themselves, Qt and fontconfig take hinting and sub-pixel
    // anti-aliasing from the screen (a scaled or high-resolution one turns
    // hinting off), and the measured glyphs, hence the art, would change with
    // it. Slight hinting and gray anti-aliasing, as on a plain 96 dpi screen.
    font.setStyleHint(QFont::AnyStyle, QFont::NoSubpixelAntialias);
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

QString ActualFace(const QFont& font) { return QFontInfo(font).family(); }

} // namespace mozarina
