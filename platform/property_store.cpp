/*
 * Settings live in one flat list searched from the front, and SameKey is the single test of key
 * equality for lookup, replacement and removal, so a key has at most one entry.
 */
#include "property_store.h"

#include <algorithm>

namespace mozarina {

namespace {
bool SameKey(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
} // namespace

// The pointer goes into the vector, so a later Set or Remove can leave it dangling.
const std::pair<QString, QVariant>* PropertyStore::Find(const QString& key) const
{
    for (const auto& entry : m_Entries)
        if (SameKey(entry.first, key))
            return &entry;
    return nullptr;
}

void PropertyStore::Remove(const QString& key)
{
    std::erase_if(m_Entries, [&](const auto& entry) { return SameKey(entry.first, key); });
}

QVariant PropertyStore::Read(const QString& key, const QVariant& defaultValue) const
{
    const auto* entry = Find(key);
    return entry ? entry->second : defaultValue;
}

void PropertyStore::Write(const QString& key, const QVariant& value, const QVariant& defaultValue)
{
    // With 5 stored and a default of 3, writing 3 must drop the entry, or Read would still give 5.
    if (value == defaultValue) {
        Remove(key);
        return;
    }
    Set(key, value);
}

void PropertyStore::Set(const QString& key, const QVariant& value)
{
    for (auto& entry : m_Entries) {
        if (SameKey(entry.first, key)) {
            // The entry keeps the spelling of its first write.
            entry.second = value;
            return;
        }
    }
    m_Entries.emplace_back(key, value);
}

} // namespace mozarina
