// The mount's questions carried to the GUI thread and its answers carried back: the mounting
// thread waits here while the sheet asks the user.
#pragma once

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/queue/remote/remote_services.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::app {

// Asks block any thread but the GUI thread; the handlers and the answers run on the GUI thread.
class MountPromptBridge final : public MountPrompts {
public:
    struct Handlers {
        std::function<void(std::uint64_t ticket, const SignInRequest&)> askPassword;
        std::function<void(std::uint64_t ticket, const std::vector<std::string>&)> chooseShare;
        std::function<void()> withdrawn; // the question shown is no longer asked
    };

    explicit MountPromptBridge(std::shared_ptr<MainExecutor> executor);

    // GUI thread, before the first mount; the handlers may hold the sheet's model weakly.
    void setHandlers(Handlers handlers);

    std::optional<SignInAnswer> askPassword(const SignInRequest& request) override;
    std::optional<std::string> chooseShare(const std::vector<std::string>& shares) override;
    void cancelAll() override;
    void reopen() override;

    // GUI thread: the user's answer to the question with that ticket; nullopt declines. A
    // ticket that is no longer asked is ignored.
    void answerPassword(std::uint64_t ticket, std::optional<SignInAnswer> answer);
    void answerShare(std::uint64_t ticket, std::optional<std::string> share);

private:
    using Answer = std::variant<std::monostate, std::optional<SignInAnswer>, std::optional<std::string>>;

    // Posts the question and waits for its answer or a cancel.
    Answer ask(const std::function<void(std::uint64_t)>& post);
    void answer(std::uint64_t ticket, Answer answer);

    std::shared_ptr<MainExecutor> m_executor;
    std::shared_ptr<Handlers> m_handlers = std::make_shared<Handlers>();

    std::mutex m_mutex; // leaf
    std::condition_variable m_changed;
    bool m_cancelled = false;
    std::uint64_t m_nextTicket = 1;
    std::uint64_t m_asked = 0; // 0: nothing asked now
    std::optional<Answer> m_answer;
};

} // namespace kestrova::app
