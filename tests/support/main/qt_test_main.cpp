// Entry point of the Qt test binaries: one QApplication for the whole run, as in the app.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

// A button asked about Return directly, past every event filter: only a platform theme that
// counts Return among the keys pressing a focused button (GNOME's) lets it go down.
struct PressProbe : QPushButton {
    using QPushButton::keyPressEvent;
};

bool themePressesButtonsWithReturn()
{
    PressProbe probe;
    probe.setAutoDefault(false);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    probe.keyPressEvent(&press);
    return probe.isDown();
}

} // namespace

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
    if (!listing) {
        app = std::make_unique<QApplication>(argc, argv);
        // The cases run under GNOME's desktop must really meet its theme, or they prove nothing.
        if (qgetenv("XDG_CURRENT_DESKTOP") == "GNOME" && QGuiApplication::platformName() == QLatin1String("xcb") &&
            !themePressesButtonsWithReturn()) {
            std::fputs("XDG_CURRENT_DESKTOP=GNOME, but Qt did not take GNOME's platform theme\n", stderr);
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
