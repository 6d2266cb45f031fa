#pragma once

// Fonts and text drawing need a GUI application for the whole test run; a
// test program including this gets one before its first test.
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace mozarina::testing_support {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "mozarina_test";
        static char* argv[] = { name, nullptr };
        static QGuiApplication app(argc, argv);
    }
};

inline ::testing::Environment* const kGuiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace mozarina::testing_support
