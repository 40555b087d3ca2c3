/*
 * Implements length-prefixed framing over a socket descriptor. writeFrame sends a four-byte
 * big-endian length and then the payload. readFrame reads the header, checks the length against a
 * cap for its direction, then reads exactly that many bytes. Requests are capped at 524288 bytes
 * and responses at 4096, and decodeRequest and decodeResponse turn a payload into a message.
 * configureSocket should run first, so that the time-outs bound each blocking send and recv.
 */
#include "intake_handoff/intake_handoff_wire.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>

namespace kestrova::handoff {

timeval IntakeHandoffWire::socketTimeout(double seconds)
{
    // NOTE: a zero interval would mean "wait forever", so there is a floor.
    double used = std::isnan(seconds) ? 0.01 : std::fmax(seconds, 0.01);
    // For 1.25 s, whole is 1, so tv_sec is 1 and tv_usec is 250000. A value of zero or below is
    // raised to the 0.01 s floor first.
    double whole = std::floor(used);
    timeval interval{};
    interval.tv_sec = static_cast<time_t>(whole);
    interval.tv_usec = static_cast<suseconds_t>((used - whole) * 1'000'000.0);
    return interval;
}

void IntakeHandoffWire::configureSocket(int fd, double seconds)
{
    // Only close-on-exec is added and the other descriptor flags are kept; if F_GETFD fails, the
    // flags are left unchanged.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    timeval interval = socketTimeout(seconds);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &interval, sizeof interval);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &interval, sizeof interval);
}

bool IntakeHandoffWire::sendAll(const void* bytes, std::size_t count, int fd)
{
    if (!bytes)
        return false;
    const auto* next = static_cast<const char*>(bytes);
    while (count > 0) {
        // send may write fewer bytes than asked, so the loop advances by what was sent.
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        ssize_t sent = ::send(fd, next, count, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // Zero bytes sent is treated as failure, so the loop cannot spin without progress.
        if (sent <= 0)
            return false;
        next += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool IntakeHandoffWire::sendData(std::string_view bytes, int fd)
{
    return bytes.empty() || sendAll(bytes.data(), bytes.size(), fd);
}

bool IntakeHandoffWire::writeFrame(std::string_view payload, std::uint32_t maxLength, int fd)
{
    if (payload.empty() || payload.size() > maxLength)
        return false;
    auto length = static_cast<std::uint32_t>(payload.size());
    // A length of 300 goes out as the bytes 00 00 01 2C.
    const char header[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    // The header is sent before the payload. When this returns false, part of the frame may
    // already have been sent.
    return sendData({header, sizeof header}, fd) && sendData(payload, fd);
}

std::optional<std::string> IntakeHandoffWire::receiveExactly(std::size_t count, int fd)
{
    std::string buffer(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // A return of 0 means the peer closed before all count bytes arrived, which fails the
        // whole read.
        ssize_t got = ::recv(fd, buffer.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    return buffer;
}

std::optional<std::string> IntakeHandoffWire::readFrame(std::uint32_t maxLength, int fd)
{
    auto header = receiveExactly(4, fd);
    if (!header)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(header->data());
    // The bytes are read as unsigned, so a high byte such as 0x80 does not sign-extend; 00 00 01
    // 2C gives 300.
    std::uint32_t length = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8)
                           | std::uint32_t{b[3]};
    // The length is checked before receiveExactly allocates, so a large header value never leads
    // to a large buffer or read.
    if (length == 0 || length > maxLength)
        return std::nullopt;
    return receiveExactly(length, fd);
}

std::optional<IntakeHandoffRequest> IntakeHandoffWire::readRequest(int fd)
{
    auto payload = readFrame(kMaxRequestLength, fd);
    // Both a framing failure and a decoding failure give nothing.
    return payload ? decodeRequest(*payload) : std::nullopt;
}

std::optional<IntakeHandoffResponse> IntakeHandoffWire::readResponse(int fd)
{
    auto payload = readFrame(kMaxResponseLength, fd);
    return payload ? decodeResponse(*payload) : std::nullopt;
}

} // namespace kestrova::handoff
