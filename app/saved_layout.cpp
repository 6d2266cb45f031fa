/*
 * Turns layout text into one property store per section and looks a store up by control name. The
 * parser passes over the lines once, and the last element of the result is the section being
 * filled. Plain keys go straight into it, while dotted keys wait until the section ends.
 */
#include "saved_layout.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVariantMap>

namespace mozarina {

namespace {

// Text that fits no pattern stays text: "12" gives an integer and "-.5" a double, but "5." and an
// integer too large for 64 bits stay strings.
QVariant ValueOf(const QString& text)
{
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]*\\.[0-9]+$"));
    bool ok = false;
    if (integer.match(text).hasMatch()) {
        const qlonglong n = text.toLongLong(&ok);
        if (ok)
            return n;
    }
    if (decimal.match(text).hasMatch()) {
        const double d = text.toDouble(&ok);
        if (ok)
            return d;
    }
    return text;
}

} // namespace

std::vector<SavedControl> ParseSavedLayout(const QString& text)
{
    std::vector<SavedControl> layout;
    // Map-valued keys are gathered first and stored when the section ends.
    QStringList groupOrder;
    QVariantMap groups;
    auto finishSection = [&] {
        if (layout.empty())
            return;
        for (const QString& key : groupOrder)
            layout.back().Properties.Set(key, groups.value(key));
        groupOrder.clear();
        groups.clear();
    };

    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Must come before the push, because the gathered groups go into layout.back().
            finishSection();
            layout.push_back({ line.mid(1, line.size() - 2).trimmed(), {} });
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line with nothing before its "=" is dropped too.
        if (layout.empty() || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QVariant value = ValueOf(line.mid(eq + 1).trimmed());
        const qsizetype dot = key.indexOf(QLatin1Char('.'));
        // Only the first dot splits: "A.B.C" puts "B.C" into group "A", and a key starting with a
        // dot stays plain.
        if (dot > 0) {
            const QString group = key.left(dot);
            if (!groups.contains(group))
                groupOrder.append(group);
            // This map is a copy, so it has to be inserted again below.
            QVariantMap map = groups.value(group).toMap();
            map.insert(key.mid(dot + 1), value);
            groups.insert(group, map);
        } else {
            layout.back().Properties.Set(key, value);
        }
    }
    // No header follows the last section to store its groups.
    finishSection();
    return layout;
}

PropertyStore SavedPropertiesOf(const std::vector<SavedControl>& layout, const QString& name)
{
    // With duplicate names the first section wins.
    for (const SavedControl& control : layout)
        if (control.Name.compare(name, Qt::CaseInsensitive) == 0)
            return control.Properties;
    return {};
}

} // namespace mozarina
