#pragma once

#include <QString>
#include <optional>

class QCoreApplication;
class QWidget;

namespace mozarina {

// The open-file dialog the load button shows. Behind an interface so that
// tests can answer it without a person.
class OpenFileDialog {
public:
    virtual ~OpenFileDialog() = default;
    // Modal to `owner`. The full path of the file chosen, or nothing when
    // the user cancelled. A typed name need not exist.
    virtual std::optional<QString> Choose(
        QWidget* owner, const QString& title, const QString& folder, const QString& filter)
        = 0;
};

// The modal message box with one OK button and no icon.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual void Show(QWidget* owner, const QString& caption, const QString& text) = 0;
};

// Qt's own file dialog (not the desktop's: only Qt's matches the patterns
// without regard to case, so a camera's "IMG_0001.JPG" shows).
class QtOpenFileDialog final : public OpenFileDialog {
public:
    std::optional<QString> Choose(
        QWidget* owner, const QString& title, const QString& folder, const QString& filter) override;
};

class QtMessageBox final : public MessageBox {
public:
    void Show(QWidget* owner, const QString& caption, const QString& text) override;
};

// Qt's own texts (the open dialog's labels, buttons, dates, sizes and
// kinds of file, the scroll bars' menu, the message box's button) in
// Japanese like the rest of the interface, whatever the locale: Japanese
// becomes the default locale. False, and Qt's English texts, when Qt's
// Japanese translation is not installed.
bool InstallQtJapanese(QCoreApplication& app);

} // namespace mozarina
