/*
 * Holds the sheet's state and drives one mount at a time. start begins browsing, and each batch of
 * results replaces the listed computers. pick runs the blocking mount on a background thread and
 * posts its outcome back through the executor to finishMount. While a mount runs, the prompt
 * bridge's handlers store the pending sign-in or share question, and answerSignIn or answerShare
 * send the reply back under its ticket. Every state change emits changed so the view can redraw.
 */
#include "Kestrova/queue/remote/remote_computer_view_model.h"

#include "Kestrova/queue/remote/remote_computer_texts.h"

#include <QPointer>

namespace kestrova::app {

RemoteComputerViewModel::RemoteComputerViewModel(Services services, std::function<void(const std::filesystem::path&)> onMounted,
                                       QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_onMounted(std::move(onMounted))
{
    installPromptHandlers();
}

RemoteComputerViewModel::~RemoteComputerViewModel()
{
    // A mount still running ends as cancelled; its outcome finds no model.
    if (!m_stopped)
        stop();
}

void RemoteComputerViewModel::installPromptHandlers()
{
    if (!m_services.prompts)
        return;
    // Each handler holds a QPointer, so a question arriving after the model is destroyed does
    // nothing.
    QPointer<RemoteComputerViewModel> self(this);
    m_services.prompts->setHandlers(
        {.askPassword =
             [self](std::uint64_t ticket, const SignInRequest& request) {
                 if (!self)
                     return;
                 // A new question replaces any earlier one of its kind; its ticket is what the
                 // answer is returned with.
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

void RemoteComputerViewModel::start()
{
    m_error.reset();
    // Clearing m_stopped lets finishMount report outcomes again after an earlier stop.
    m_stopped = false;
    QPointer<RemoteComputerViewModel> self(this);
    m_services.browser->start(
        [self](std::vector<DiscoveredComputer> computers) {
            if (!self)
                return;
            self->m_computers = std::move(computers);
            emit self->changed();
        },
        [self] {
            if (self)
                self->browseFailed();
        });
    emit changed();
}

void RemoteComputerViewModel::stop()
{
    // With m_stopped set, finishMount drops whatever outcome arrives, so it shows no error and
    // does not call onMounted.
    m_stopped = true;
    m_services.browser->stop();
    m_services.mounter->cancel();
    m_signIn.reset();
    m_shareChoice.reset();
    emit changed();
}

void RemoteComputerViewModel::browseFailed()
{
    m_error = std::string(kBrowseFailedText);
    emit changed();
}

void RemoteComputerViewModel::pick(const DiscoveredComputer& computer)
{
    // m_mounting stays true until finishMount runs back on the GUI thread, so a second click
    // meanwhile is ignored.
    if (m_mounting)
        return;
    m_mounting = true;
    m_error.reset();
    emit changed();
    QPointer<RemoteComputerViewModel> self(this);
    // The thread captures copies of the mounter, executor and computer, so it never touches the
    // model; only the posted finish checks self.
    m_services.threads->start([mounter = m_services.mounter, executor = m_services.executor, self, computer] {
        MountOutcome outcome = mounter->mount(computer);
        executor->post([self, outcome = std::move(outcome)] {
            if (self)
                self->finishMount(outcome);
        });
    });
}

void RemoteComputerViewModel::finishMount(const MountOutcome& outcome)
{
    // The mount is over, so any question still on screen belongs to no one and is cleared.
    m_mounting = false;
    m_signIn.reset();
    m_shareChoice.reset();
    if (m_stopped) {
        emit changed();
        return;
    }
    if (!outcome) {
        // A cancel leaves no error line; any other failure becomes its sentence.
        if (!outcome.error().isCancel())
            m_error = remoteComputerErrorMessage(outcome.error());
        emit changed();
        return;
    }
    emit changed();
    if (m_onMounted)
        m_onMounted(*outcome);
}

void RemoteComputerViewModel::answerSignIn(std::optional<SignInAnswer> answer)
{
    if (!m_signIn || !m_services.prompts)
        return;
    // The ticket is copied and the question cleared before replying, so the form goes away at once
    // and a repeated click finds nothing to answer.
    const std::uint64_t ticket = m_signIn->ticket;
    m_signIn.reset();
    emit changed();
    m_services.prompts->answerPassword(ticket, std::move(answer));
}

void RemoteComputerViewModel::answerShare(std::optional<std::string> share)
{
    if (!m_shareChoice || !m_services.prompts)
        return;
    const std::uint64_t ticket = m_shareChoice->ticket;
    m_shareChoice.reset();
    emit changed();
    m_services.prompts->answerShare(ticket, std::move(share));
}

} // namespace kestrova::app
