// The Fast cut review of the staged files: each ready file's keyframe plan, found one file
// after the other off the GUI thread, the gate that holds Export back, and the ways out of the
// review (export the plans, turn one file into a conversion, cancel).
#pragma once

#include "Kestrova/queue/trim_review.h"
#include "converter_engine/fast_cut.h"
#include "converter_engine/fast_cut_planning.h"
#include "converter_engine/tools.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::app {

// Owns the planning threads beyond any one review, so closing a review never waits for the
// child it stopped; results come back through this object. Lives as long as the window that
// shows reviews; its end waits for the threads. GUI thread.
class FastCutPlanningThreads final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    base::OwnedThreads& threads() { return m_threads; }

private:
    base::OwnedThreads m_threads;
};

// One review; GUI thread only. The engine call of each file runs on a planning thread.
class FastCutReview final : public QObject {
    Q_OBJECT
public:
    using ExportCallback = TrimReviewHost::ExportCallback;
    using ConversionCallback = TrimReviewHost::ConversionCallback;

    enum class Condition { planned, failed, blocked, pending };

    FastCutReview(FastCutReviewRequest request, std::optional<engine::Tools> tools, ExportCallback onExport,
                  ConversionCallback onConversion, std::function<void()> dismiss, FastCutPlanningThreads& planning,
                  QObject* parent = nullptr);
    // Also closes the review when that has not happened yet.
    ~FastCutReview() override;

    const FastCutReviewRequest& request() const { return m_request; }
    const std::map<QUuid, engine::FastCut::Plan>& plans() const { return m_plans; }
    const std::map<QUuid, std::string>& failures() const { return m_failures; }
    bool loading() const { return m_loading; }
    bool acceptWholeFile() const { return m_acceptWholeFile; }
    bool changed() const { return m_changed; }
    bool completed() const { return m_completed; }

    Condition condition(const FastCutReviewRequest::Entry& entry) const;
    bool anyPlanWidened() const;
    // Export is enabled exactly while this holds.
    bool canExport() const;
    // Clip lists can still become a conversion; a file held back by the batch trim cannot.
    static bool canChooseConversion(const FastCutReviewRequest::Entry& entry);

    void setAcceptWholeFile(bool accept);

    // Starts planning the ready files in order; once per review.
    void planEntries();
    void exportPlans();
    void chooseConversion(const QUuid& entryID);
    void cancel();
    // The sheet went away: stops the file being planned at once (its child gets the engine's
    // grace) and logs the review's end. Later calls do nothing.
    void reviewClosed();

signals:
    // Any of the view state changed.
    void stateChanged();

private:
    struct Planning;
    void planNext();
    void finishLoading();
    void storeResult(const QUuid& entryID, std::expected<engine::FastCut::Plan, engine::FastCutPlanningFailure> result,
                     double elapsedSeconds);

    const FastCutReviewRequest m_request;
    const std::optional<engine::Tools> m_tools;
    const ExportCallback m_onExport;
    const ConversionCallback m_onConversion;
    const std::function<void()> m_dismiss;
    FastCutPlanningThreads& m_planning;
    std::shared_ptr<Planning> m_state;

    std::map<QUuid, engine::FastCut::Plan> m_plans;
    std::map<QUuid, std::string> m_failures;
    bool m_loading = true;
    bool m_acceptWholeFile = false;
    bool m_changed = false;
    bool m_completed = false;
    bool m_started = false;
    bool m_closed = false;
    std::size_t m_next = 0;
};

} // namespace kestrova::app
