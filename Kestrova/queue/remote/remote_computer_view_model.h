// The model of the "Save to another computer" sheet: the computers the browser lists, the
// mount under way with the questions it asks, and the one failure line.
#pragma once

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/queue/remote/mount_prompt_bridge.h"
#include "Kestrova/queue/remote/remote_services.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// GUI thread only. Mounts run on `threads`, which outlive the model.
class RemoteComputerViewModel final : public QObject {
    Q_OBJECT

public:
    using MountOutcome = std::expected<std::filesystem::path, RemoteComputerError>;

    struct Services {
        std::shared_ptr<SMBBrowsing> browser;
        std::shared_ptr<ShareMounting> mounter;
        std::shared_ptr<MountPromptBridge> prompts; // may be null: nothing is ever asked
        std::shared_ptr<MainExecutor> executor;
        std::shared_ptr<base::OwnedThreads> threads;
    };

    struct PendingSignIn {
        std::uint64_t ticket = 0;
        SignInRequest request;
    };
    struct PendingShareChoice {
        std::uint64_t ticket = 0;
        std::vector<std::string> shares;
    };

    RemoteComputerViewModel(Services services, std::function<void(const std::filesystem::path&)> onMounted,
                       QObject* parent = nullptr);
    ~RemoteComputerViewModel() override;

    const std::vector<DiscoveredComputer>& computers() const { return m_computers; }
    bool mounting() const { return m_mounting; }
    const std::optional<std::string>& error() const { return m_error; }
    const std::optional<PendingSignIn>& signIn() const { return m_signIn; }
    const std::optional<PendingShareChoice>& shareChoice() const { return m_shareChoice; }

    // When the sheet is shown, and when it goes away.
    void start();
    void stop();
    // A click on a listed computer; ignored while a mount is under way.
    void pick(const DiscoveredComputer& computer);
    void browseFailed();
    void finishMount(const MountOutcome& outcome);

    // The user's answers to the mount's questions; nullopt declines.
    void answerSignIn(std::optional<SignInAnswer> answer);
    void answerShare(std::optional<std::string> share);

signals:
    void changed();

private:
    void installPromptHandlers();

    Services m_services;
    std::function<void(const std::filesystem::path&)> m_onMounted;
    std::vector<DiscoveredComputer> m_computers;
    bool m_mounting = false;
    std::optional<std::string> m_error;
    bool m_stopped = false;
    std::optional<PendingSignIn> m_signIn;
    std::optional<PendingShareChoice> m_shareChoice;
};

} // namespace kestrova::app
