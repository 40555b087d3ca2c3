// Feeds arbitrary bytes to the handoff frame readers through a real socket, and to the
// message decoders directly.
#include "intake_handoff/handoff_messages.h"
#include "intake_handoff/intake_handoff_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace kestrova::handoff;

// Writes what fits into a fresh socket pair and closes the writing end.
template <typename Read>
void readThroughSocket(const std::uint8_t* data, std::size_t size, Read read)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    std::size_t written = 0;
    while (written < size) {
        ssize_t sent = ::send(fds[1], data + written, size - written, MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        written += static_cast<std::size_t>(sent);
    }
    ::close(fds[1]);
    IntakeHandoffWire::configureSocket(fds[0], 1.0);
    read(fds[0]);
    ::close(fds[0]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto request = decodeRequest(text)) {
        // What decodes must encode and decode to the same request.
        if (auto encoded = encodeRequest(*request); !encoded || decodeRequest(*encoded) != request)
            __builtin_trap();
    }
    if (auto response = decodeResponse(text)) {
        if (auto encoded = encodeResponse(*response); !encoded || decodeResponse(*encoded) != response)
            __builtin_trap();
    }
    readThroughSocket(data, size, [](int fd) { (void)IntakeHandoffWire::readRequest(fd); });
    readThroughSocket(data, size, [](int fd) { (void)IntakeHandoffWire::readResponse(fd); });
    return 0;
}
