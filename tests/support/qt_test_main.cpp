// The one main of every unit and widget test program: fonts, text drawing
// and widgets all need an application object before the first test, and
// keeping it for the whole run is what the program itself does.

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
