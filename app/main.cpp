#include "quillet_menu.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mozarina"));
    QGuiApplication::setDesktopFileName(QStringLiteral("mozarina"));
    // The process ends through the control window's close, never because a
    // window happened to be the last one.
    QApplication::setQuitOnLastWindowClosed(false);

    mozarina::QtOpenFileDialog fileDialog;
    mozarina::QtMessageBox messageBox;
    mozarina::Quillet_menu menu({ &fileDialog, &messageBox, mozarina::ApplicationFolder(),
        [] { QCoreApplication::exit(0); } });
    menu.Start();
    return app.exec();
}
