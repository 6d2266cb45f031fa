/*
 * Holds the attributes of a font and tells listeners through FontChanged when one really changes.
 * The setters go through Change, which names the attribute in the signal, while AssignProperty
 * takes several at once, in the form ToProperty produces, and signals with an empty name.
 */
#include "font_object.h"

#include <QVariantMap>

namespace mozarina {

FontObject::FontObject(const QString& name, double size, QObject* parent)
    : QObject(parent)
    , m_Name(name)
    , m_Size(size)
{
}

void FontObject::SetName(const QString& name) { Change(m_Name, name, "Name"); }

void FontObject::SetSize(double points)
{
    // A zero, negative or NaN size is dropped without a signal and the old one stays.
    if (points > 0)
        Change(m_Size, points, "Size");
}

void FontObject::SetBold(bool bold) { Change(m_Bold, bold, "Bold"); }

void FontObject::SetItalic(bool italic) { Change(m_Italic, italic, "Italic"); }

void FontObject::SetCharset(int charset) { Change(m_Charset, charset, "Charset"); }

QVariant FontObject::ToProperty() const
{
    QVariantMap map;
    map.insert(QStringLiteral("Name"), m_Name);
    map.insert(QStringLiteral("Size"), m_Size);
    map.insert(QStringLiteral("Bold"), m_Bold);
    map.insert(QStringLiteral("Italic"), m_Italic);
    map.insert(QStringLiteral("Charset"), m_Charset);
    return map;
}

void FontObject::AssignProperty(const QVariant& value)
{
    bool changed = false;
    // Writes the field directly, because going through the setters would signal once per
    // attribute.
    auto take = [&changed](auto& field, auto next) {
        if (field != next) {
            field = next;
            changed = true;
        }
    };
    if (value.typeId() == QMetaType::QString) {
        const QString name = value.toString();
        if (!name.isEmpty())
            take(m_Name, name);
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QString key = it.key();
            // Keys match in any letter case and unknown ones are skipped. An empty name, or a size
            // that does not read as a positive number, keeps the present value: a Size of "abc"
            // converts to 0 and changes nothing.
            if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 && !it->toString().isEmpty())
                take(m_Name, it->toString());
            else if (key.compare(QLatin1String("Size"), Qt::CaseInsensitive) == 0 && it->toDouble() > 0)
                take(m_Size, it->toDouble());
            else if (key.compare(QLatin1String("Bold"), Qt::CaseInsensitive) == 0)
                take(m_Bold, it->toBool());
            else if (key.compare(QLatin1String("Italic"), Qt::CaseInsensitive) == 0)
                take(m_Italic, it->toBool());
            else if (key.compare(QLatin1String("Charset"), Qt::CaseInsensitive) == 0)
                take(m_Charset, it->toInt());
        }
    }
    if (changed)
        emit FontChanged(QString());
}

} // namespace mozarina
