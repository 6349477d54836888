// Every test program runs with a QApplication on the offscreen platform, so widget and image
// tests need no display.
#include <gtest/gtest.h>

#include <QApplication>

#include "shell/form.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // A misspelt control name reads as empty and writes nowhere: in a test it is a failure.
    Form::setUnknownNameHandler(
        [](const QString& name) { ADD_FAILURE() << "no control named " << name.toStdString() << " in this window"; });
    return RUN_ALL_TESTS();
}
