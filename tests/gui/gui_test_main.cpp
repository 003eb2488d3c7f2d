// Runs the window tests inside the program's own application object, offscreen unless a
// platform is named.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "app/Application.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // What the windows remember between runs goes to a folder of the tests' own.
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    testing::InitGoogleTest(&argc, argv);
    nendaro::NendaroApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
