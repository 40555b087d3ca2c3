// Frames over a connected Unix stream socket: a 4-byte big-endian length, then that many
// bytes of JSON. Stateless; never logs; failure is only ever the result. The caller owns
// and closes the descriptor; one thread at a time reads and writes it.
#pragma once

#include "intake_handoff/handoff_messages.h"

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::handoff {

struct IntakeHandoffWire {
    IntakeHandoffWire() = delete;

    static constexpr std::uint32_t kMaxRequestLength = 524288;
    static constexpr std::uint32_t kMaxResponseLength = 4096;
    static constexpr double kServerTimeoutSeconds = 12.0;

    // The interval set for a requested time-out: at least 0.01 s (NaN counts as 0.01), split
    // into whole seconds and truncated microseconds.
    static timeval socketTimeout(double seconds);

    // Close-on-exec, then the receive and send time-outs; results are ignored. SIGPIPE is kept
    // away by sending with MSG_NOSIGNAL.
    static void configureSocket(int fd, double seconds);

    // True when every byte was sent; EINTR repeats, anything else (a time-out too) fails.
    static bool sendAll(const void* bytes, std::size_t count, int fd);
    static bool sendData(std::string_view bytes, int fd);
    // Refuses an empty payload or one over `maxLength` without sending anything.
    static bool writeFrame(std::string_view payload, std::uint32_t maxLength, int fd);

    // Exactly `count` bytes, or nothing at end of stream, on error or on a time-out.
    static std::optional<std::string> receiveExactly(std::size_t count, int fd);
    // A frame's payload of 1 to `maxLength` bytes; a header outside that is refused before
    // any payload byte is read.
    static std::optional<std::string> readFrame(std::uint32_t maxLength, int fd);

    static std::optional<IntakeHandoffRequest> readRequest(int fd);
    static std::optional<IntakeHandoffResponse> readResponse(int fd);
};

} // namespace kestrova::handoff
