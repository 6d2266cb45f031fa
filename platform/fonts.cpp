#include "fonts.h"

#include <QFontInfo>

namespace mozarina {

QString MapFace(const QString& namedFace)
{
    if (namedFace.compare(QLatin1String("Lucida Console"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("IPAGothic");
    if (namedFace == QStringLiteral("ＭＳ Ｐゴシック") || namedFace == QStringLiteral("MS PGothic"))
        return QStringLiteral("IPAPGothic");
    if (namedFace == QStringLiteral("ＭＳ ゴシック") || namedFace == QStringLiteral("MS Gothic"))
        return QStringLiteral("IPAGothic");
    if (namedFace.compare(QLatin1String("Verdana"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("DejaVu Sans");
    return namedFace;
}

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
