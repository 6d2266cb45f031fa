#include "clipboard_holder.h"
#include "quillet_menu.h"

#include <QApplication>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The picture named on the command line (`mozarina PICTURE`, as a desktop
// entry's %f gives it, or a file: address), made absolute as the open
// dialog gives it. The program has no options: "--" may come before a
// name that starts with "-"; any other such word is named on standard
// error and passed over.
std::optional<QString> PictureArgument(const QStringList& arguments)
{
    bool names = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (!names && word == QLatin1String("--")) {
            names = true;
            continue;
        }
        if (!names && word.startsWith(QLatin1Char('-')) && word != QLatin1String("-")) {
            std::fprintf(stderr, "mozarina: unknown option %s (usage: mozarina [PICTURE])\n", qPrintable(word));
            continue;
        }
        const QUrl url(word);
        const QString path = url.isLocalFile() ? url.toLocalFile() : word;
        return QFileInfo(path).absoluteFilePath();
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], mozarina::kHoldClipboardArgument) == 0)
        return mozarina::RunClipboardHolder(argc, argv);
    // Wayland lets no window place itself at (0, 0) or stay above others;
    // on such a desktop the windows go through its X server where there is
    // one, unless a platform was asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    mozarina::InstallQtJapanese(app);
    QApplication::setApplicationName(QStringLiteral("mozarina"));
    QGuiApplication::setDesktopFileName(QStringLiteral("mozarina"));
    // The process ends through the control window's close, never because a
    // window happened to be the last one.
    QApplication::setQuitOnLastWindowClosed(false);

    mozarina::QtOpenFileDialog fileDialog;
    mozarina::QtMessageBox messageBox;
    mozarina::Quillet_menu menu(
        { &fileDialog, &messageBox, mozarina::ApplicationFolder(), [] { QCoreApplication::exit(0); } });
    menu.Start();
    if (const std::optional<QString> picture = PictureArgument(QCoreApplication::arguments()))
        menu.PictureChosen(*picture);
    const int status = QApplication::exec();
    // The art copied last stays on the clipboard after the program, by
    // the close box or the exit button alike.
    mozarina::HandClipboardToHolder();
    return status;
}
