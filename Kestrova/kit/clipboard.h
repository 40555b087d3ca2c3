// The general pasteboard, for copy buttons: cleared, then one plain-text string.
#pragma once

#include <QString>

namespace kestrova::app {

// GUI thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString& text) = 0;
    virtual QString text() const = 0;
};

class QtClipboard final : public Clipboard {
public:
    void setText(const QString& text) override;
    QString text() const override;
};

} // namespace kestrova::app
