// Test doubles of the shell's desktop services: they record what was asked and answer
// when the test says, so views can be tested without dialogs, a file manager or a screen.
#pragma once

#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/screen_info.h"

#include <deque>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace kestrova::test {

class FakeClipboard final : public app::Clipboard {
public:
    void setText(const QString& text) override
    {
        m_text = text;
        ++writes;
    }
    QString text() const override { return m_text; }
    int writes = 0;

private:
    QString m_text;
};

class FakeFileRevealer final : public app::FileRevealer {
public:
    bool revealFile(const std::filesystem::path& file) override
    {
        revealed.push_back(file);
        return answer;
    }
    bool openFolder(const std::filesystem::path& folder) override
    {
        opened.push_back(folder);
        return answer;
    }
    bool answer = true;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> opened;
};

class FakeAlerts final : public app::Alerts {
public:
    void showAlert(QWidget*, const app::AlertRequest& request, Response onResponse) override
    {
        pending.push_back({request, std::move(onResponse)});
    }
    // Answers the oldest alert with the button at `index` (1000 + index).
    bool choose(int index)
    {
        if (pending.empty())
            return false;
        auto alert = std::move(pending.front());
        pending.pop_front();
        alert.second(app::kAlertFirstButtonResponse + index);
        return true;
    }
    std::deque<std::pair<app::AlertRequest, Response>> pending;
};

class FakeScreenInfo final : public app::ScreenInfo {
public:
    std::optional<QRect> mainScreenVisibleFrame() const override { return frame; }
    std::optional<QRect> frame = QRect(0, 0, 1920, 1050);
};

} // namespace kestrova::test
