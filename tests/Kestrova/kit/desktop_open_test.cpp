// The desktop opener judged by its helper's result: xdg-open first, else gio open, each
// started for real (stand-ins that exit as the real ones do with and without a handler), and
// the answer coming later on the GUI thread.
#include "Kestrova/kit/desktop_open.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <sys/stat.h>

#include <optional>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// A helper that notes its arguments and exits with `status`, after `seconds` of searching.
void makeHelper(const fs::path& folder, const std::string& name, int status, int seconds = 0)
{
    const fs::path program = folder / name;
    test::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >> \"" + (folder / "calls").string() + "\"\n"
                                 + (seconds ? "sleep " + std::to_string(seconds) + "\n" : "") + "exit "
                                 + std::to_string(status) + "\n");
    ::chmod(program.c_str(), 0755);
}

std::optional<bool> openAndWait(const QUrl& url, const fs::path& tools)
{
    std::optional<bool> answer;
    openWithDesktop(url, [&](bool opened) { answer = opened; }, nullptr, {tools});
    EXPECT_FALSE(answer.has_value()) << "the answer comes later, on the event loop";
    QDeadlineTimer deadline(60000);
    while (!answer && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return answer;
}

TEST(DesktopOpen, TheHelpersExitSaysWhetherAnythingOpened)
{
    const QUrl page(QStringLiteral("https://kestrova.app/quickstart"));
    struct Case {
        const char* name;
        std::optional<int> xdgOpen; // its exit status; absent: not installed
        std::optional<int> gio;
        bool opened;
        std::string call;
        int xdgOpenSeconds = 0;
    };
    const Case cases[] = {
        {"xdg-open opens it", 0, 2, true, "xdg-open https://kestrova.app/quickstart"},
        {"xdg-open finds no handler", 3, 0, false, "xdg-open https://kestrova.app/quickstart"},
        // On a busy machine generic xdg-open's search alone takes seconds.
        {"xdg-open finds no handler after a long search", 3, 0, false, "xdg-open https://kestrova.app/quickstart", 12},
        {"xdg-open's desktop opener fails", 4, std::nullopt, false, "xdg-open https://kestrova.app/quickstart"},
        {"only gio, which opens it", std::nullopt, 0, true, "gio open https://kestrova.app/quickstart"},
        {"only gio, without a handler", std::nullopt, 2, false, "gio open https://kestrova.app/quickstart"},
        {"neither", std::nullopt, std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tools;
        if (c.xdgOpen)
            makeHelper(tools.path(), "xdg-open", *c.xdgOpen, c.xdgOpenSeconds);
        if (c.gio)
            makeHelper(tools.path(), "gio", *c.gio);
        EXPECT_EQ(openAndWait(page, tools.path()), c.opened);
        if (!c.call.empty())
            EXPECT_EQ(test::readFile(tools / "calls"), (tools / c.call).string() + "\n");
        else
            EXPECT_FALSE(fs::exists(tools / "calls"));
    }
}

} // namespace
} // namespace kestrova::app
