// The split sheet: the whole source cut into consecutive clips of a length or a number of equal
// clips, listed live as the user types, handed back on accept.
#pragma once

#include "converter_engine/clip_selection.h"

#include <QDialog>
#include <QRect>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kestrova::app {

using SplitResult = std::expected<std::vector<engine::ClipSelection>, engine::ClipSelection::Invalid>;

// The clips of one split: `seconds` read in the C locale as the whole text (no blanks), or
// `count` as a base-10 integer with an optional sign. An unreadable text fails before the
// length is looked at. Pure; any thread.
[[nodiscard]] SplitResult splitWholeFile(bool byCount, const std::string& seconds, const std::string& count,
                           std::optional<double> duration);

// GUI thread. Accept hands the listed clips to `onApply`, then closes; Cancel and Escape only
// close.
class SplitClipEditor final : public QDialog {
    Q_OBJECT
public:
    using ApplyHandler = std::function<void(const std::vector<engine::ClipSelection>& clips)>;

    // `visibleFrame`: the screen's visible area the sheet opens on; none without a screen.
    SplitClipEditor(std::optional<double> duration, ApplyHandler onApply, double uiScale,
                    std::optional<QRect> visibleFrame, QWidget* parent = nullptr);

    // min(480 × scale, visible width − 160); 1040 stands in for a missing screen's width.
    static int sheetWidth(double uiScale, std::optional<QRect> visibleFrame);

    const SplitResult& splitResult() const { return m_result; }
    bool byCount() const { return m_byCount; }
    void setByCount(bool on);
    QLineEdit* secondsField() const { return m_seconds; }
    QLineEdit* countField() const { return m_count; }
    QPushButton* useButton() const { return m_use; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* errorLabel() const { return m_error; }
    void acceptClips();

private:
    void recompute();

    std::optional<double> m_duration;
    ApplyHandler m_onApply;
    double m_scale = 1.0;
    bool m_byCount = false;
    SplitResult m_result;

    QButtonGroup* m_mode = nullptr;
    QLineEdit* m_seconds = nullptr;
    QLineEdit* m_count = nullptr;
    QLabel* m_summary = nullptr;
    QScrollArea* m_list = nullptr;
    QVBoxLayout* m_lines = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_use = nullptr;
};

} // namespace kestrova::app
