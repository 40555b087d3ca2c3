// Spoken announcements for screen-reader users, for a change that moves no keyboard focus.
#pragma once

#include <string>

namespace kestrova::app {

// GUI thread only.
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(const std::string& text) = 0;
};

} // namespace kestrova::app
