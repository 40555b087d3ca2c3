// The three services behind saving to another computer, as the sheet's model sees them, and
// the questions a mount asks its user on the way.
#pragma once

#include "Kestrova/queue/remote/discovered_computer.h"
#include "Kestrova/queue/remote/remote_computer_error.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// Lists the SMB servers of the local network. GUI thread only; both actions run later on the
// GUI thread, any number of times.
class SMBBrowsing {
public:
    using Results = std::function<void(std::vector<DiscoveredComputer>)>;
    using Failure = std::function<void()>;
    virtual ~SMBBrowsing() = default;
    virtual void start(Results results, Failure failure) = 0;
    virtual void stop() = 0;
};

// Turns a listed computer into its host name. Blocks the calling thread for about 10 seconds
// at most; never call it on the GUI thread.
class HostResolving {
public:
    virtual ~HostResolving() = default;
    virtual std::optional<std::string> resolveHost(const DiscoveredComputer& computer) = 0;
};

// Mounts a share of a listed computer. `mount` blocks a background thread until the mount
// ends or is cancelled, one at a time; `cancel` comes from any thread at any time.
class ShareMounting {
public:
    virtual ~ShareMounting() = default;
    [[nodiscard]] virtual std::expected<std::filesystem::path, RemoteComputerError> mount(const DiscoveredComputer& computer) = 0;
    virtual void cancel() = 0;
};

struct SignInRequest {
    std::string server;  // as the server names itself
    std::string message; // the mount's own question, may be empty
    std::string user;    // suggested
    std::string domain;  // suggested
    bool operator==(const SignInRequest&) const = default;
};

// The user's answer. The password is wiped when the answer goes.
struct SignInAnswer {
    std::string user;
    std::string domain;
    std::string password;
    bool remember = false; // in the keyring; off unless the user asks
    SignInAnswer() = default;
    SignInAnswer(const SignInAnswer&) = default;
    SignInAnswer& operator=(const SignInAnswer&) = default;
    ~SignInAnswer();
};

// What a mount asks its user. Both calls block the mounting thread until the user answers on
// the GUI thread; nullopt when the user declines or the mount is cancelled.
class MountPrompts {
public:
    virtual ~MountPrompts() = default;
    virtual std::optional<SignInAnswer> askPassword(const SignInRequest& request) = 0;
    virtual std::optional<std::string> chooseShare(const std::vector<std::string>& shares) = 0;
    // Any thread: answers what is asked now, and everything asked until the next reopen, with nullopt.
    virtual void cancelAll() = 0;
    // A new mount begins: questions wait for answers again.
    virtual void reopen() = 0;
};

} // namespace kestrova::app
