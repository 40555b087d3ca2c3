/*
 * Keeps the state of the sheet for picking a Mac and runs one mount at a time. start begins
 * browsing, and each batch of results replaces m_macs. pick mounts on a background thread and
 * posts the outcome back through the executor to finishMount. Questions the mount asks arrive
 * through the prompt bridge's handlers as a pending sign-in or share choice, and the answer
 * methods return the reply under its ticket. Each change emits changed.
 */
#include "Kestrova/queue/remote/remote_mac_view_model.h"

#include "Kestrova/queue/remote/remote_mac_texts.h"

#include <QPointer>

namespace kestrova::app {

RemoteMacViewModel::RemoteMacViewModel(Services services, std::function<void(const std::filesystem::path&)> onMounted,
                                       QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_onMounted(std::move(onMounted))
{
    installPromptHandlers();
}

RemoteMacViewModel::~RemoteMacViewModel()
{
    // A mount still running ends as cancelled; its outcome finds no model.
    if (!m_stopped)
        stop();
}

void RemoteMacViewModel::installPromptHandlers()
{
    if (!m_services.prompts)
        return;
    // The QPointer makes every handler a no-op once the model is gone.
    QPointer<RemoteMacViewModel> self(this);
    m_services.prompts->setHandlers(
        {.askPassword =
             [self](std::uint64_t ticket, const SignInRequest& request) {
                 if (!self)
                     return;
                 // A newer question overwrites an older one; the stored ticket identifies it when
                 // answering.
                 self->m_signIn = PendingSignIn{ticket, request};
                 emit self->changed();
             },
         .chooseShare =
             [self](std::uint64_t ticket, const std::vector<std::string>& shares) {
                 if (!self)
                     return;
                 self->m_shareChoice = PendingShareChoice{ticket, shares};
                 emit self->changed();
             },
         .withdrawn =
             [self] {
                 if (!self)
                     return;
                 self->m_signIn.reset();
                 self->m_shareChoice.reset();
                 emit self->changed();
             }});
}

void RemoteMacViewModel::start()
{
    m_error.reset();
    // Cleared here so finishMount reports outcomes again after a restart.
    m_stopped = false;
    QPointer<RemoteMacViewModel> self(this);
    m_services.browser->start(
        [self](std::vector<DiscoveredMac> macs) {
            if (!self)
                return;
            self->m_macs = std::move(macs);
            emit self->changed();
        },
        [self] {
            if (self)
                self->browseFailed();
        });
    emit changed();
}

void RemoteMacViewModel::stop()
{
    // Set first so a mount ending after stop is dropped silently instead of reporting an error or
    // calling onMounted.
    m_stopped = true;
    m_services.browser->stop();
    m_services.mounter->cancel();
    m_signIn.reset();
    m_shareChoice.reset();
    emit changed();
}

void RemoteMacViewModel::browseFailed()
{
    m_error = std::string(kBrowseFailedText);
    emit changed();
}

void RemoteMacViewModel::pick(const DiscoveredMac& mac)
{
    // Guard for one mount at a time; finishMount clears the flag.
    if (m_mounting)
        return;
    m_mounting = true;
    m_error.reset();
    emit changed();
    QPointer<RemoteMacViewModel> self(this);
    // The background lambda holds copies of the mounter, executor and mac; the model is reached
    // only through the posted, QPointer-checked finish.
    m_services.threads->start([mounter = m_services.mounter, executor = m_services.executor, self, mac] {
        MountOutcome outcome = mounter->mount(mac);
        executor->post([self, outcome = std::move(outcome)] {
            if (self)
                self->finishMount(outcome);
        });
    });
}

void RemoteMacViewModel::finishMount(const MountOutcome& outcome)
{
    m_mounting = false;
    // Questions outlive no mount, so both are cleared when it ends.
    m_signIn.reset();
    m_shareChoice.reset();
    if (m_stopped) {
        emit changed();
        return;
    }
    if (!outcome) {
        // Cancels stay silent; other failures set the error line.
        if (!outcome.error().isCancel())
            m_error = remoteMacErrorMessage(outcome.error());
        emit changed();
        return;
    }
    emit changed();
    if (m_onMounted)
        m_onMounted(*outcome);
}

void RemoteMacViewModel::answerSignIn(std::optional<SignInAnswer> answer)
{
    if (!m_signIn || !m_services.prompts)
        return;
    // Copying the ticket and clearing the question first hides the form immediately and makes a
    // repeated answer a no-op.
    const std::uint64_t ticket = m_signIn->ticket;
    m_signIn.reset();
    emit changed();
    m_services.prompts->answerPassword(ticket, std::move(answer));
}

void RemoteMacViewModel::answerShare(std::optional<std::string> share)
{
    if (!m_shareChoice || !m_services.prompts)
        return;
    const std::uint64_t ticket = m_shareChoice->ticket;
    m_shareChoice.reset();
    emit changed();
    m_services.prompts->answerShare(ticket, std::move(share));
}

} // namespace kestrova::app
