// The failure of one system call: which call and its errno.
#pragma once

#include <cerrno>
#include <expected>
#include <string>

namespace kestrova::base {

struct SysError {
    std::string op;
    int code = 0;

    // "op: strerror text" for logs and diagnostics.
    std::string message() const;
    bool operator==(const SysError&) const = default;
};

template <typename T>
using SysResult = std::expected<T, SysError>;

inline std::unexpected<SysError> sysFailure(std::string op, int code = errno)
{
    return std::unexpected(SysError{std::move(op), code});
}

// Loops a call returning -1/errno while it fails with EINTR.
template <typename F>
auto retryOnEintr(F&& call)
{
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}

// strerror_r in its GNU form, never affected by the process locale's messages.
std::string errnoText(int code);

} // namespace kestrova::base
