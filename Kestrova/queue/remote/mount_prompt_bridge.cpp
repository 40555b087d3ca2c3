/*
 * Carries a mounting thread's question to the GUI thread and blocks until it is answered. ask
 * hands out a ticket, posts the question to the handlers through the executor, and waits on
 * m_changed. answerPassword and answerShare accept only the first answer for the ticket being
 * asked. cancelAll wakes the waiter and makes later asks return empty at once until reopen.
 */
#include "Kestrova/queue/remote/mount_prompt_bridge.h"

namespace kestrova::app {

MountPromptBridge::MountPromptBridge(std::shared_ptr<MainExecutor> executor) : m_executor(std::move(executor)) {}

void MountPromptBridge::setHandlers(Handlers handlers)
{
    m_handlers = std::make_shared<Handlers>(std::move(handlers));
}

// The mutex is released around `post`, so the executor and handlers never run under it. A cancel
// leaves the answer empty (monostate), and the callers turn that into nullopt.
MountPromptBridge::Answer MountPromptBridge::ask(const std::function<void(std::uint64_t)>& post)
{
    std::unique_lock lock(m_mutex);
    if (m_cancelled)
        return {};
    const std::uint64_t ticket = m_nextTicket++;
    m_asked = ticket;
    m_answer.reset();
    lock.unlock();
    post(ticket);
    lock.lock();
    m_changed.wait(lock, [&] { return m_cancelled || m_answer.has_value(); });
    m_asked = 0;
    Answer answer = m_answer ? std::move(*m_answer) : Answer{};
    m_answer.reset();
    return answer;
}

std::optional<SignInAnswer> MountPromptBridge::askPassword(const SignInRequest& request)
{
    // The handler set is captured by value, so the posted task keeps the set that was current when
    // it was asked.
    auto handlers = m_handlers;
    Answer answer = ask([&](std::uint64_t ticket) {
        m_executor->post([handlers, ticket, request] {
            if (handlers->askPassword)
                handlers->askPassword(ticket, request);
        });
    });
    if (auto* given = std::get_if<std::optional<SignInAnswer>>(&answer))
        return std::move(*given);
    return std::nullopt;
}

std::optional<std::string> MountPromptBridge::chooseShare(const std::vector<std::string>& shares)
{
    auto handlers = m_handlers;
    Answer answer = ask([&](std::uint64_t ticket) {
        m_executor->post([handlers, ticket, shares] {
            if (handlers->chooseShare)
                handlers->chooseShare(ticket, shares);
        });
    });
    if (auto* given = std::get_if<std::optional<std::string>>(&answer))
        return std::move(*given);
    return std::nullopt;
}

void MountPromptBridge::cancelAll()
{
    bool wasAsking = false;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        wasAsking = m_asked != 0;
    }
    m_changed.notify_all();
    // withdrawn is posted only when a question was outstanding, so the GUI can close what it
    // shows.
    if (wasAsking) {
        auto handlers = m_handlers;
        m_executor->post([handlers] {
            if (handlers->withdrawn)
                handlers->withdrawn();
        });
    }
}

void MountPromptBridge::reopen()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = false;
}

void MountPromptBridge::answer(std::uint64_t ticket, Answer answer)
{
    {
        std::lock_guard lock(m_mutex);
        // Ticket 0 never matches. A stale ticket or a second answer to the same question is
        // dropped.
        if (ticket == 0 || ticket != m_asked || m_answer)
            return;
        m_answer = std::move(answer);
    }
    m_changed.notify_all();
}

void MountPromptBridge::answerPassword(std::uint64_t ticket, std::optional<SignInAnswer> given)
{
    answer(ticket, Answer(std::move(given)));
}

void MountPromptBridge::answerShare(std::uint64_t ticket, std::optional<std::string> share)
{
    answer(ticket, Answer(std::move(share)));
}

} // namespace kestrova::app
