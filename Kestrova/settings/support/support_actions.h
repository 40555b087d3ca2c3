// What the About pane asks of support: the contact page, the Quick Start page and the support
// report on the clipboard. The app hands in the real ones; a pane without them disables
// those controls and says why.
#pragma once

#include <QString>

#include <functional>

namespace kestrova::app {

// GUI thread.
class SupportActions {
public:
    virtual ~SupportActions() = default;
    // Opens the support contact page with the subject filled in.
    virtual void contactSupport(const QString& subject) = 0;
    virtual void openQuickStart() = 0;
    // Assembles the support report and puts it on the clipboard; with `openSupportForm` then
    // opens the contact page about it. `done` runs on the GUI thread once the report is there.
    virtual void copyDiagnostics(bool openSupportForm, std::function<void()> done) = 0;
};

} // namespace kestrova::app
