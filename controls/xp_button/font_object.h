#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace mozarina {

// A font as a shared object: whoever holds it hears of every change made
// through it. Faces are the names the saved layout uses ("ＭＳ Ｐゴシック",
// "Verdana"); platform/fonts.h maps them to installed ones when text is drawn.
class FontObject : public QObject {
    Q_OBJECT
public:
    explicit FontObject(const QString& name = QStringLiteral("Verdana"), double size = 8.25, QObject* parent = nullptr);

    QString Name() const { return m_Name; }
    void SetName(const QString& name);
    double Size() const { return m_Size; }
    void SetSize(double points);
    bool Bold() const { return m_Bold; }
    void SetBold(bool bold);
    bool Italic() const { return m_Italic; }
    void SetItalic(bool italic);
    int Charset() const { return m_Charset; }
    void SetCharset(int charset);

    // The form the font takes in a property store: a map of "Name", "Size",
    // "Bold", "Italic", "Charset".
    QVariant ToProperty() const;
    // Takes every attribute found in `value` (a map as above, or just a face
    // name as text); others keep their values. One change notice at most.
    void AssignProperty(const QVariant& value);

signals:
    void FontChanged(const QString& propertyName);

private:
    template <typename T> void Change(T& field, const T& value, const char* attribute)
    {
        if (field == value)
            return;
        field = value;
        emit FontChanged(QString::fromLatin1(attribute));
    }

    QString m_Name;
    double m_Size;
    bool m_Bold = false;
    bool m_Italic = false;
    int m_Charset = 0;
};

} // namespace mozarina
