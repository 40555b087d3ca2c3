/*
 * Supplies the recording toolbar's part factories. Each lambda holds its own copy of the services,
 * walks up from the given parent to the RecordingToolbarView for its session, and builds one
 * widget in that parent. The saved-take review also gets the toolbar's model and a hand-off notice
 * callback that does nothing once the toolbar is gone. A separate factory builds the desktop file
 * revealer on the session bus.
 */
#include "Kestrova/recording/review/recording_review_parts.h"

#include "Kestrova/recording/guide/recording_guide_view.h"
#include "Kestrova/recording/review/recording_recovery_notices.h"
#include "Kestrova/recording/review/recording_saved_take_review.h"
#include "Kestrova/kit/file_revealer.h"

#include <QPointer>

namespace kestrova::app {

namespace {

// A part is built in the toolbar or in one of its rows.
RecordingToolbarView& enclosingToolbar(QWidget* parent)
{
    QWidget* widget = parent;
    // The walk starts at the parent itself, so a part built directly in the toolbar finds it at
    // once.
    while (widget && !qobject_cast<RecordingToolbarView*>(widget))
        widget = widget->parentWidget();
    // Checked in debug builds only; a parent outside any toolbar is a precondition breach.
    Q_ASSERT(widget);
    return *static_cast<RecordingToolbarView*>(widget);
}

} // namespace

void addRecordingReviewParts(RecordingToolbarParts& parts, RecordingReviewPartServices services)
{
    // Only these four pointers are checked; the std::function services may be empty.
    Q_ASSERT(services.preferences && services.preview && services.revealer && services.clipboard);
    parts.savedTake = [services](QWidget* parent) -> QWidget* {
        RecordingToolbarView& toolbar = enclosingToolbar(parent);
        // A QPointer, so the notice callback, which the review may keep, does nothing after the
        // toolbar is destroyed.
        QPointer<RecordingToolbarView> notices(&toolbar);
        return new RecordingSavedTakeReview(
            {.session = &toolbar.session(),
             .model = toolbar.model(),
             .preferences = services.preferences,
             .preview = services.preview,
             .panelScreen = services.panelScreen,
             .revealer = services.revealer,
             .openMainWindow = services.openMainWindow,
             .setHandoffNotice =
                 [notices](std::optional<std::string> notice) {
                     if (notices)
                         notices->setHandoffNotice(std::move(notice));
                 },
             .trimRequest = services.trimRequest},
            parent);
    };
    parts.unfinishedTakes = [services](QWidget* parent) -> QWidget* {
        return new RecordingUnfinishedTakesMenu(enclosingToolbar(parent).session(), *services.preferences, parent);
    };
    parts.cleanupList = [services](QWidget* parent) -> QWidget* {
        return new RecordingCleanupMenu(enclosingToolbar(parent).session(), *services.revealer, *services.preferences,
                                        parent);
    };
    parts.recoveryRow = [services](QWidget* parent) -> QWidget* {
        return new RecordingRecoveryActions(enclosingToolbar(parent).session(), *services.revealer,
                                            *services.preferences, parent);
    };
    parts.guide = [services](QWidget* parent) -> QWidget* {
        return makeRecordingGuidePart(enclosingToolbar(parent).session(), *services.preferences, *services.clipboard,
                                      parent);
    };
}

std::unique_ptr<FileRevealer> makeRecordingFileRevealer(Alerts* alerts)
{
    // Built on the D-Bus session bus, with `alerts` passed through in its options.
    return std::make_unique<DesktopFileRevealer>(QDBusConnection::sessionBus(),
                                                 DesktopFileRevealer::Options{.alerts = alerts});
}

} // namespace kestrova::app
