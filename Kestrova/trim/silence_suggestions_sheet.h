// The sheet that proposes keep clips from the silences of a source's audio: four settings, one
// analysis at a time, and the suggested clips handed to the editor on Use.
#pragma once

#include "Kestrova/trim/trim_tool_run.h"
#include "converter_engine/clip_selection.h"
#include "converter_engine/silence_suggestions.h"
#include "converter_engine/tools.h"

#include <QUuid>
#include <QWidget>

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kestrova::app {

class LivePreferences;
class ScreenInfo;

// The four texts read as numbers in the C locale, exactly as typed (no spaces, no leftovers;
// signs, exponents and hexadecimal forms accepted), then checked against the engine's limits.
// Fails with the sentence to show. Pure; any thread.
[[nodiscard]] std::expected<engine::SilenceSettings, std::string> silenceSettingsFromTexts(const std::array<std::string, 4>& texts);

// GUI thread. Analyze starts a fresh request; Cancel analysis, a later request or the sheet
// going away stops the running one, whose late result changes nothing.
class TrimSuggestions final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::filesystem::path source;
        engine::Tools tools;
        std::function<void(const std::vector<engine::ClipSelection>&)> onUse;
        std::function<void()> dismiss;
    };

    struct Request {
        QUuid id;
        engine::SilenceSettings settings;
        bool operator==(const Request&) const = default;
    };

    // `preferences` and `screen` must outlive the sheet.
    TrimSuggestions(Inputs inputs, const LivePreferences& preferences, const ScreenInfo& screen,
                    QWidget* parent = nullptr);
    ~TrimSuggestions() override;

    [[nodiscard]] std::expected<engine::SilenceSettings, std::string> currentSettings() const;
    void startAnalysis();
    void stopAnalysis();
    void useClips();
    void cancel();

    const std::optional<Request>& request() const { return m_request; }
    const std::optional<std::vector<engine::ClipSelection>>& suggestions() const { return m_suggestions; }
    const std::optional<std::string>& message() const { return m_message; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    using AnalysisResult =
        std::expected<std::vector<engine::ClipSelection>, engine::SilenceSuggestions::AnalyzeError>;

    void buildFields(QVBoxLayout* column);
    void buildStatus(QVBoxLayout* column);
    void buildButtons(QVBoxLayout* column);
    void applyScale(double scale);
    void fitHeight();
    void keepOnScreen();
    void clearResults();
    void analyze(const Request& request);
    void finishAnalysis(const Request& request, const TrimToolEvents& events, AnalysisResult result);
    bool useEnabled() const;
    void updateView();

    Inputs m_inputs;
    const ScreenInfo& m_screen;
    std::optional<Request> m_request;
    std::optional<std::vector<engine::ClipSelection>> m_suggestions;
    std::optional<engine::SilenceSettings> m_analyzedSettings;
    std::optional<std::string> m_message;

    QScrollArea* m_body = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_buttonRow = nullptr;
    QLabel* m_title = nullptr;
    std::array<QLineEdit*, 4> m_fields{};
    QLabel* m_fieldsProblem = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_progressRow = nullptr;
    QPushButton* m_cancelAnalysis = nullptr;
    QLabel* m_noClips = nullptr;
    QLabel* m_listCaption = nullptr;
    QScrollArea* m_list = nullptr;
    QLabel* m_failure = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_analyze = nullptr;
    QPushButton* m_use = nullptr;
    double m_scale = 1.0;
    TrimToolRun<AnalysisResult> m_run{this}; // last: cancelled and joined first
};

} // namespace kestrova::app
