// main() for widget tests: GoogleTest inside a QApplication.
#include <gtest/gtest.h>

#include <QApplication>

#include "support/private_home.h"

int main(int argc, char** argv) {
    vexto::test::UsePrivateHome(VEXTO_TEST_HOME);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
