#pragma once

#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

namespace mozarina {

// The key/value store a container keeps a control instance's settings in.
// Keys match without regard to case; a value equal to its default is not
// written (and an earlier entry for the key is dropped); a missing key reads
// as the default. Entries keep the order they were first written in.
class PropertyStore {
public:
    QVariant read(const QString& key, const QVariant& defaultValue) const;
    void write(const QString& key, const QVariant& value, const QVariant& defaultValue);
    // Stores the value even when it equals a default (for layouts written by hand).
    void set(const QString& key, const QVariant& value);

    bool contains(const QString& key) const { return find(key) != nullptr; }
    const std::vector<std::pair<QString, QVariant>>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }

private:
    std::vector<std::pair<QString, QVariant>> m_entries;

    const std::pair<QString, QVariant>* find(const QString& key) const;
    void remove(const QString& key);
};

} // namespace mozarina
