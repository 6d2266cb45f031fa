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
    QVariant Read(const QString& key, const QVariant& defaultValue) const;
    void Write(const QString& key, const QVariant& value, const QVariant& defaultValue);
    // Stores the value even when it equals a default (for layouts written by hand).
    void Set(const QString& key, const QVariant& value);

    bool Contains(const QString& key) const { return Find(key) != nullptr; }
    const std::vector<std::pair<QString, QVariant>>& Entries() const { return m_Entries; }
    bool Empty() const { return m_Entries.empty(); }

private:
    std::vector<std::pair<QString, QVariant>> m_Entries;

    const std::pair<QString, QVariant>* Find(const QString& key) const;
    void Remove(const QString& key);
};

} // namespace mozarina
