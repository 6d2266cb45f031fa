#include "clipboard_holder.h"
#include "command_line.h"
#include "quillet_menu.h"

#include "engine/decoding/qt_readers.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>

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
    mozarina::SetForeignDecoder(mozarina::DecodeWithQt);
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
    QStringList ignored;
    const std::optional<QString> picture = mozarina::PictureArgument(QCoreApplication::arguments(), &ignored);
    for (const QString& word : ignored)
        std::fprintf(stderr, "mozarina: unknown option %s (usage: mozarina [PICTURE])\n", qPrintable(word));
    if (picture)
        menu.PictureChosen(*picture);
    const int status = QApplication::exec();
    // The art copied last stays on the clipboard after the program, by
    // the close box or the exit button alike.
    mozarina::HandClipboardToHolder();
    return status;
}
