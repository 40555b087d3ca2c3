// The state of one link to the command-line tool, as the settings section shows it.
#pragma once

#include <string>

namespace kestrova::app {

struct CLILinkStatus {
    enum class Kind {
        stale,        // a link that does not lead to this app's tool
        notInstalled, // nothing there, or its attributes cannot be read
        installed,    // a link that leads to this app's tool
        blocked,      // a real file or folder
    };
    Kind kind = Kind::notInstalled;
    // stale only: the link's text as stored, or "unreadable".
    std::string destination;

    static CLILinkStatus stale(std::string destination) { return {Kind::stale, std::move(destination)}; }
    static CLILinkStatus notInstalled() { return {Kind::notInstalled, {}}; }
    static CLILinkStatus installed() { return {Kind::installed, {}}; }
    static CLILinkStatus blocked() { return {Kind::blocked, {}}; }

    bool operator==(const CLILinkStatus&) const = default;
};

inline constexpr const char* kUnreadableLinkDestination = "unreadable";

} // namespace kestrova::app
