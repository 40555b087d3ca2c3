// Opening a web page or a folder with the desktop's opener helper, judged by the helper's own
// result: Qt's opener counts a helper that started as success, so a desktop without a browser
// or file manager showed nothing and said nothing.
#pragma once

#include <QObject>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <vector>

namespace kestrova::app {

// How long a helper's failure still counts: one that ran longer has started a program in its
// place (generic xdg-open waits for the browser it ran), whose later exit says nothing about
// the open. Generous, since generic xdg-open's own search for a handler took 8.6 s to fail with
// every core busy.
inline constexpr int kOpenerJudgingMilliseconds = 30000;

// GUI thread. Runs xdg-open, else `gio open`, found in `searchPath`, as a child of ours that
// outlives us if it must, and watches its end on the GUI thread's event loop (no thread
// waits). `done(false)` when neither helper is there, it cannot be started, or it ends with a
// failure within kOpenerJudgingMilliseconds; `done(true)` otherwise. `done` always comes later,
// on the GUI thread, and never once `context` (when given) is gone.
void openWithDesktop(const QUrl& url, std::function<void(bool opened)> done, QObject* context = nullptr,
                     const std::vector<std::filesystem::path>& searchPath = {});

} // namespace kestrova::app
