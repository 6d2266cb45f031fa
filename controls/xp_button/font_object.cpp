#include "font_object.h"

#include <QVariantMap>

namespace mozarina {

FontObject::FontObject(const QString& name, double size, QObject* parent)
    : QObject(parent)
    , m_name(name)
    , m_size(size)
{
}

void FontObject::SetName(const QString& name) { Change(m_name, name, "Name"); }

void FontObject::SetSize(double points)
{
    if (points > 0)
        Change(m_size, points, "Size");
}

void FontObject::SetBold(bool bold) { Change(m_bold, bold, "Bold"); }

void FontObject::SetItalic(bool italic) { Change(m_italic, italic, "Italic"); }

void FontObject::SetCharset(int charset) { Change(m_charset, charset, "Charset"); }

QVariant FontObject::ToProperty() const
{
    QVariantMap map;
    map.insert(QStringLiteral("Name"), m_name);
    map.insert(QStringLiteral("Size"), m_size);
    map.insert(QStringLiteral("Bold"), m_bold);
    map.insert(QStringLiteral("Italic"), m_italic);
    map.insert(QStringLiteral("Charset"), m_charset);
    return map;
}

void FontObject::AssignProperty(const QVariant& value)
{
    bool changed = false;
    auto take = [&changed](auto& field, auto next) {
        if (field != next) {
            field = next;
            changed = true;
        }
    };
    if (value.typeId() == QMetaType::QString) {
        const QString name = value.toString();
        if (!name.isEmpty())
            take(m_name, name);
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QString key = it.key();
            if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 && !it->toString().isEmpty())
                take(m_name, it->toString());
            else if (key.compare(QLatin1String("Size"), Qt::CaseInsensitive) == 0 && it->toDouble() > 0)
                take(m_size, it->toDouble());
            else if (key.compare(QLatin1String("Bold"), Qt::CaseInsensitive) == 0)
                take(m_bold, it->toBool());
            else if (key.compare(QLatin1String("Italic"), Qt::CaseInsensitive) == 0)
                take(m_italic, it->toBool());
            else if (key.compare(QLatin1String("Charset"), Qt::CaseInsensitive) == 0)
                take(m_charset, it->toInt());
        }
    }
    if (changed)
        emit FontChanged(QString());
}

} // namespace mozarina
