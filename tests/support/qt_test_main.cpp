// The one main of every unit and widget test program: fonts, text drawing
// and widgets all need an application object before the first test, and
// keeping it for the whole run is what the program itself does. BMPs and
// icons are decoded by Qt's readers, as in both programs.

#include "engine/decoding/qt_readers.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    // A test binary run by hand behaves as under ctest: no display needed,
    // and the glyph cache and settings it writes land in a folder of its
    // own, never in the developer's. A platform named outside still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder for the test's cache and settings\n");
        return 1;
    }
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));

    QApplication app(argc, argv);
    mozarina::SetForeignDecoder(mozarina::DecodeWithQt);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
