// QueueIntake: the notice under the drop area, one line per thing to say, and the log line
// that goes with each outcome.
#include "Kestrova/queue/queue_intake.h"

#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/intake_texts.h"

#include <string_view>
#include <type_traits>

namespace kestrova::app {

namespace {

// Splits the notice at each '\n' into views that point into `notice`, so they stay valid only
// while that string is unchanged. There is always at least one piece: "A\nB" gives "A" and "B", an
// empty notice gives one empty line, and "A\n" gives "A" and "".
std::vector<std::string_view> noticeLines(std::string_view notice)
{
    std::vector<std::string_view> lines;
    while (true) {
        const auto newline = notice.find('\n');
        lines.push_back(notice.substr(0, newline));
        if (newline == std::string_view::npos)
            return lines;
        notice.remove_prefix(newline + 1);
    }
}

} // namespace

// Emits the model's change signal only when the value really differs, so setting the same notice
// twice notifies once.
void QueueIntake::setIntakeNotice(std::optional<std::string> notice)
{
    if (m_intakeNotice == notice)
        return;
    m_intakeNotice = std::move(notice);
    emit m_model.intakeNoticeChanged();
}

// With no notice, the line becomes the whole notice. A line that already appears exactly leaves
// the notice as it is. Otherwise the line is joined on with a newline, so "A" plus "B" gives
// "A\nB", and adding "A" again gives no change.
void QueueIntake::appendIntakeNotice(const std::string& line)
{
    if (!m_intakeNotice) {
        setIntakeNotice(line);
        return;
    }
    for (auto existing : noticeLines(*m_intakeNotice)) {
        if (existing == line)
            return;
    }
    setIntakeNotice(*m_intakeNotice + "\n" + line);
}

// Rebuilds the notice from the lines that differ from `line`, putting a newline only between kept
// lines. Clearing "A" from "A\nB\nA" leaves "B". Clearing "A" from "A" keeps nothing, so the
// notice becomes empty rather than an empty string.
void QueueIntake::clearIntakeNotice(const std::string& line)
{
    if (!m_intakeNotice)
        return;
    std::string kept;
    bool any = false;
    for (auto existing : noticeLines(*m_intakeNotice)) {
        if (existing == line)
            continue;
        if (any)
            kept += '\n';
        kept += existing;
        any = true;
    }
    setIntakeNotice(any ? std::optional<std::string>(std::move(kept)) : std::nullopt);
}

void QueueIntake::noteHEVCUnavailable()
{
    // Replaces the whole notice instead of appending, so any earlier lines are dropped.
    setIntakeNotice(std::string(kHEVCUnavailableNotice));
    m_model.log().hevcBlocked();
}

void QueueIntake::noteNoUsableTranscriptionModel()
{
    appendIntakeNotice(std::string(kNoUsableTranscriptionModelText));
    m_model.log().noUsableTranscriptionModel();
}

// The log line depends on the outcome's case. Cases not named here fall into the final branch,
// which logs their count as duplicates.
void QueueIntake::postIntakeNotice(const IntakeOutcome& outcome)
{
    using O = IntakeOutcome;
    const QueueLog queueLog = m_model.log();
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, O::ConfirmationChanged>)
                queueLog.confirmationChanged();
            else if constexpr (std::is_same_v<T, O::TooManyVideos> || std::is_same_v<T, O::TooManyEntries>)
                queueLog.budgetExceeded();
            else if constexpr (std::is_same_v<T, O::StagedDuplicates>)
                queueLog.stagedDuplicates(o.count);
            else if constexpr (std::is_same_v<T, O::NoResolvableAction>)
                queueLog.noResolvableAction();
            else if constexpr (std::is_same_v<T, O::Superseded>)
                queueLog.superseded(static_cast<std::int64_t>(o.folders.size()));
            else if constexpr (std::is_same_v<T, O::PendingReplaced>)
                queueLog.pendingReplaced(o.count);
            else if constexpr (std::is_same_v<T, O::NoVideosFound>) {
                // A folder that found no videos is logged only when the outcome is marked as
                // reported.
                if (o.reported)
                    queueLog.noVideosFound();
            } else if constexpr (std::is_same_v<T, O::Skipped>) {
                // The notice names them; file names stay out of the log.
            } else
                queueLog.addedNothing(o.count);
        },
        outcome.value);
    // Added through appendIntakeNotice, so the same outcome posted twice shows its line once.
    if (auto line = intakeOutcomeNotice(outcome))
        appendIntakeNotice(*line);
}

void QueueIntake::noteMissingTranscriptionKey()
{
    appendIntakeNotice(std::string(kMissingKeyNotice));
    m_model.log().transcriptionKeyMissing();
}

void QueueIntake::noteMissingUploadConsent(TranscriptionConsentKind kind)
{
    // Any consent kind other than videoUpload gets the audio notice and the "audioUpload" log tag.
    const bool video = kind == TranscriptionConsentKind::videoUpload;
    appendIntakeNotice(std::string(video ? kVideoConsentNotice : kAudioConsentNotice));
    m_model.log().uploadConsentMissing(video ? "videoUpload" : "audioUpload");
}

} // namespace kestrova::app
