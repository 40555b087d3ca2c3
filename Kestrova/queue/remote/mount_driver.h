// The asynchronous mount underneath ShareMounter: start a mount of a server, learn its end
// once, or give it up. GVfs in the application, a scripted fake in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::app {

class MountDriver {
public:
    // Status 0 with the local path of the mounted share, else an errno. Runs once, on the
    // driver's own thread, unless the mount was given up first.
    using Completion = std::function<void(int status, std::optional<std::string> path)>;
    virtual ~MountDriver() = default;
    // Returns at once: the request's number, or an errno when nothing could be started.
    [[nodiscard]] virtual std::expected<std::uint64_t, int> startMount(const std::string& serverURL, Completion completion) = 0;
    // Any thread; a finished or unknown request is ignored.
    virtual void cancelMount(std::uint64_t request) = 0;
};

} // namespace kestrova::app
