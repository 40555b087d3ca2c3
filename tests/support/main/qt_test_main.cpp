// Entry point of the Qt test binaries: one QApplication for the whole run, as in the app.
#include <gtest/gtest.h>

#include <QApplication>

#include <csignal>
#include <memory>
#include <string_view>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Listing the tests happens at build time, where there may be no display to connect to.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--gtest_list_tests")
            listing = true;
    }
    std::unique_ptr<QApplication> app;
    if (!listing)
        app = std::make_unique<QApplication>(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
