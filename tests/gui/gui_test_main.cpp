// Runs the window tests inside the program's own application object, offscreen unless a
// platform is named.

#include <gtest/gtest.h>

#include <cstdlib>

#include "Application.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    nendaro::NendaroApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
