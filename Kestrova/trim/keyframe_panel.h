// The clip editor's keyframe panel: finds the video keyframe before or after a time with one
// bounded ffprobe scan and proposes it for the preview or the clip's start or end.
#pragma once

#include "Kestrova/trim/trim_tool_run.h"
#include "converter_engine/keyframe_probe.h"
#include "converter_engine/tools.h"

#include <QUuid>
#include <QWidget>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kestrova::app {

// GUI thread. One search at a time; a new one, "Cancel search" or the panel going away cancels
// the running one. A result is applied only while its search is current and the clip's start
// and end texts are what they were when it was asked for.
class TrimKeyframes final : public QWidget {
    Q_OBJECT
public:
    // What the editor lends the panel; every function is called on the GUI thread.
    struct Inputs {
        std::filesystem::path source;
        engine::Tools tools;
        std::optional<double> origin; // absent: keyframe timing unavailable
        double duration = 0;
        std::function<std::string()> start; // the selected clip's start text
        std::function<std::string()> end;
        std::function<void(bool)> setSearching;
        std::function<void(double)> onStart;
        std::function<void(double)> onEnd;
        std::function<void(double)> onSeek;
        std::function<std::optional<double>()> currentTime;
    };

    struct Request {
        QUuid id;
        double time = 0;
        engine::KeyframeProbe::Direction direction = engine::KeyframeProbe::Direction::previous;
        std::optional<bool> endpoint; // true: the start, false: the end, absent: only view
        std::string startText;
        std::string endText;
        bool operator==(const Request&) const = default;
    };

    explicit TrimKeyframes(Inputs inputs, QWidget* parent = nullptr);
    ~TrimKeyframes() override;

    void beginSearch(engine::KeyframeProbe::Direction direction, std::optional<bool> endpoint);
    void cancelSearch();

    const std::optional<double>& position() const { return m_position; }
    const std::string& message() const { return m_message; }
    const std::optional<Request>& request() const { return m_request; }

    // Re-reads the clip's texts into the menu's states; the menu also does so as it opens.
    void refreshControls();

private:
    using SearchResult = std::expected<double, engine::KeyframeProbe::SearchError>;

    void buildRow();
    double searchTime(std::optional<bool> endpoint) const;
    void runSearch(const Request& request);
    void finishSearch(const Request& request, const TrimToolEvents& events, SearchResult result);
    void settle(std::string message);
    void updateView();

    Inputs m_inputs;
    std::optional<double> m_position;
    std::string m_message;
    std::optional<Request> m_request;

    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_previous = nullptr;
    QAction* m_next = nullptr;
    QAction* m_useAsStart = nullptr;
    QAction* m_useAsEnd = nullptr;
    QAction* m_snapStart = nullptr;
    QAction* m_snapEnd = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_caption = nullptr;
    TrimToolRun<SearchResult> m_run{this}; // last: cancelled and joined first
};

} // namespace kestrova::app
