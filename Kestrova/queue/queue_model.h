// The application's one queue: its items, the batch awaiting confirmation, the intake
// notice, the batch trim texts, the trim and Fast cut requests, and the collaborators
// through which it reaches the rest of the application.
#pragma once

#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/pending_intake.h"
#include "Kestrova/queue/queue_collaborators.h"
#include "Kestrova/queue/queue_item.h"
#include "Kestrova/queue/trim_review.h"
#include "converter_engine/conversion_options.h"
#include "converter_engine/tools.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// GUI thread only: every member is called there. Every published field has its own change
// signal, emitted after the field changed; a change of one item emits itemChanged for that
// item alone, while adding, removing or reordering items emits itemsChanged.
class QueueModel final : public QObject {
    Q_OBJECT

public:
    // Tools from the helpers folder and the standard collaborators.
    explicit QueueModel(QObject* parent = nullptr);
    QueueModel(std::optional<engine::Tools> tools, QueueCollaborators collaborators, QObject* parent = nullptr);
    ~QueueModel() override;

    // Published.
    const std::vector<QueueItem>& items() const { return m_items; }
    std::int64_t transcriptionRunsFinished() const { return m_transcriptionRunsFinished; }
    const std::optional<ActionID>& selectedActionID() const { return m_selectedActionID; }
    const std::string& trimStart() const { return m_trimStart; }
    const std::string& trimEnd() const { return m_trimEnd; }
    const std::optional<TrimEditorRequest>& trimEditorRequest() const { return m_trimEditorRequest; }
    const std::optional<FastCutReviewRequest>& fastCutReview() const { return m_fastCutReview; }
    const QSet<QUuid>& conversionRecoveryIDs() const { return m_conversionRecoveryIDs; }
    const std::optional<PendingIntake>& pendingIntake() const { return m_pendingIntake; }
    const std::optional<std::string>& intakeNotice() const { return m_intakeNotice; }

    void setItems(std::vector<QueueItem> items);
    void appendItems(std::vector<QueueItem> items);
    // Changes the first item with that id in place; false (and nothing emitted) when absent.
    // The change must keep the item's constant fields.
    bool updateItem(const QUuid& id, const std::function<void(QueueItem&)>& change);
    // The first item with that id, or null; valid until the items change.
    const QueueItem* item(const QUuid& id) const;

    void addTranscriptionRunFinished();
    void setSelectedActionID(std::optional<ActionID> action);
    void setTrimStart(std::string text);
    void setTrimEnd(std::string text);
    void setTrimEditorRequest(std::optional<TrimEditorRequest> request);
    void setFastCutReview(std::optional<FastCutReviewRequest> request);
    void setConversionRecoveryIDs(QSet<QUuid> ids);
    void setPendingIntake(std::optional<PendingIntake> batch);

    // Adds one line to the notice unless a line of it already says exactly that.
    void appendIntakeNotice(const std::string& line);
    // Removes the lines equal to `line`, keeping the others; no lines left means no notice.
    void clearIntakeNotice(const std::string& line);

    // Not published.
    const std::optional<engine::Tools>& tools() const { return m_tools; }
    bool isWorking() const { return m_isWorking; }
    bool isShuttingDown() const { return m_isShuttingDown; }
    std::int64_t intakeGeneration() const { return m_intakeGeneration; }
    std::int64_t deliveredGeneration() const { return m_deliveredGeneration; }
    const std::vector<std::filesystem::path>& intakeFolders() const { return m_intakeFolders; }
    QueueCollaborators& collaborators() { return m_collaborators; }
    const QueueCollaborators& collaborators() const { return m_collaborators; }

    // The batch trim fields read through the trim rules.
    bool isBatchTrimInverted() const;
    std::optional<engine::Trim> batchTrim() const;
    std::optional<std::string> batchTrimLabel() const;
    bool hasBatchTrimProblem() const;

    // `items` with each item whose id has an entry replaced in place by that entry's items
    // (an empty entry removes it); entries for other ids have no effect. Pure.
    static std::vector<QueueItem> expandItems(std::vector<QueueItem> items,
                                              QHash<QUuid, std::vector<QueueItem>> replacements);
    // The same on the model's items; emits itemsChanged once.
    void expandItems(QHash<QUuid, std::vector<QueueItem>> replacements);

signals:
    void itemsChanged();
    void itemChanged(const QUuid& id);
    void transcriptionRunsFinishedChanged();
    void selectedActionIDChanged();
    void trimStartChanged();
    void trimEndChanged();
    void trimEditorRequestChanged();
    void fastCutReviewChanged();
    void conversionRecoveryIDsChanged();
    void pendingIntakeChanged();
    void intakeNoticeChanged();

private:
    void setIntakeNotice(std::optional<std::string> notice);

    std::vector<QueueItem> m_items;
    std::int64_t m_transcriptionRunsFinished = 0;
    std::optional<ActionID> m_selectedActionID;
    std::string m_trimStart;
    std::string m_trimEnd;
    std::optional<TrimEditorRequest> m_trimEditorRequest;
    std::optional<FastCutReviewRequest> m_fastCutReview;
    QSet<QUuid> m_conversionRecoveryIDs;
    const std::optional<engine::Tools> m_tools;
    bool m_isWorking = false;
    QueueCollaborators m_collaborators;
    std::optional<PendingIntake> m_pendingIntake;
    std::optional<std::string> m_intakeNotice;
    bool m_isShuttingDown = false;
    std::int64_t m_intakeGeneration = 0;
    std::int64_t m_deliveredGeneration = 0;
    std::vector<std::filesystem::path> m_intakeFolders;
};

} // namespace kestrova::app
