// SIGTERM and SIGINT as an ordinary event of the GUI thread: the handler only writes a
// byte to a pipe, and a socket notifier turns it into a signal that quits in order.
#pragma once

#include "kestrova_base/files/unique_fd.h"

#include <QObject>

class QSocketNotifier;

namespace kestrova::app {

// One per process, created on the GUI thread after the QApplication; while it lives,
// SIGTERM and SIGINT no longer end the process at once.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void drain();

    base::UniqueFd m_readEnd;
    base::UniqueFd m_writeEnd;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kestrova::app
