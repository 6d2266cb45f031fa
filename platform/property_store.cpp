#include "property_store.h"

#include <algorithm>

namespace mozarina {

namespace {
bool SameKey(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
} // namespace

const std::pair<QString, QVariant>* PropertyStore::find(const QString& key) const
{
    for (const auto& entry : m_entries)
        if (SameKey(entry.first, key))
            return &entry;
    return nullptr;
}

void PropertyStore::remove(const QString& key)
{
    std::erase_if(m_entries, [&](const auto& entry) { return SameKey(entry.first, key); });
}

QVariant PropertyStore::read(const QString& key, const QVariant& defaultValue) const
{
    const auto* entry = find(key);
    return entry ? entry->second : defaultValue;
}

void PropertyStore::write(const QString& key, const QVariant& value, const QVariant& defaultValue)
{
    if (value == defaultValue) {
        remove(key);
        return;
    }
    set(key, value);
}

void PropertyStore::set(const QString& key, const QVariant& value)
{
    for (auto& entry : m_entries) {
        if (SameKey(entry.first, key)) {
            entry.second = value;
            return;
        }
    }
    m_entries.emplace_back(key, value);
}

} // namespace mozarina
