// Work that the first window does not need waits until that window has been drawn once.
#pragma once

#include <chrono>
#include <functional>

class QObject;
class QWidget;

namespace kestrova::app {

// GUI thread. Runs `call` through the event loop once `window` (shown, or about to be) has had
// its first expose handled, so the first paint reaches the screen before it; at the latest after
// `fallback`, for a window the desktop never exposes (another workspace, started minimised).
// Dropped if `context` goes first. Runs once.
void runAfterFirstExpose(QWidget& window, QObject* context, std::function<void()> call,
                         std::chrono::milliseconds fallback = std::chrono::seconds(3));

} // namespace kestrova::app
