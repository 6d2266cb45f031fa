#include "quillet_menu.h"

#include <QApplication>

int main(int argc, char** argv)
{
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
    return QApplication::exec();
}
