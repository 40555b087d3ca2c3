// Announcements through the accessibility bus. Qt offers no announcement request, so a label
// the eye cannot see takes the text as its accessible name and reports the name change, which
// screen readers speak.
#pragma once

#include "Kestrova/trim/announcer.h"

#include <QPointer>

class QLabel;
class QWidget;

namespace kestrova::app {

// GUI thread only.
class AccessibleAnnouncer final : public Announcer {
public:
    // The label is made a child of `host` and lives as long as it.
    explicit AccessibleAnnouncer(QWidget* host);

    void announce(const std::string& text) override;
    QLabel* label() const { return m_label; }

private:
    QPointer<QLabel> m_label;
};

} // namespace kestrova::app
