#include "fonts.h"

#include <QFontInfo>

namespace mozarina {

QString MapFace(const QString& designFace)
{
    if (designFace.compare(QLatin1String("Lucida Console"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("IPAGothic");
    if (designFace == QStringLiteral("ＭＳ Ｐゴシック") || designFace == QStringLiteral("MS PGothic"))
        return QStringLiteral("IPAPGothic");
    if (designFace == QStringLiteral("ＭＳ ゴシック") || designFace == QStringLiteral("MS Gothic"))
        return QStringLiteral("IPAGothic");
    if (designFace.compare(QLatin1String("Verdana"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("DejaVu Sans");
    return designFace;
}

QFont MakeFont(const QString& designFace, double points)
{
    QFont font(MapFace(designFace));
    if (points > 0)
        font.setPointSizeF(points);
    font.setStyleHint(QFont::AnyStyle, QFont::PreferDefault);
    return font;
}

QString ActualFace(const QFont& font) { return QFontInfo(font).family(); }

} // namespace mozarina
