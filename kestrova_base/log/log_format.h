// Log format strings in the unified-log style ("%{public}s", "%{bool,public}d"), checked
// against their arguments at compile time and rendered with private values hidden.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kestrova::base {

enum class LogArgKind { text, integer, boolean, real, unsupported };

enum class LogPrivacy { automatic, isPublic, isPrivate };

// One parsed conversion, e.g. "%{public}ld" or "%05d".
struct LogConversion {
    std::size_t end = 0; // index just past the conversion
    LogPrivacy privacy = LogPrivacy::automatic;
    bool asBool = false;
    bool zeroPad = false;
    bool leftAlign = false;
    int width = 0;
    int precision = -1;
    char conversion = 0; // s d i u x X f @
    bool valid = false;
};

// Parses the conversion starting at format[start] == '%' (not "%%").
constexpr LogConversion parseLogConversion(std::string_view format, std::size_t start)
{
    LogConversion c;
    std::size_t i = start + 1;
    if (i < format.size() && format[i] == '{') {
        std::size_t close = format.find('}', i);
        if (close == std::string_view::npos)
            return c;
        std::string_view attrs = format.substr(i + 1, close - i - 1);
        while (!attrs.empty()) {
            std::size_t comma = attrs.find(',');
            std::string_view word = attrs.substr(0, comma);
            if (word == "public")
                c.privacy = LogPrivacy::isPublic;
            else if (word == "private")
                c.privacy = LogPrivacy::isPrivate;
            else if (word == "bool")
                c.asBool = true;
            else
                return c;
            attrs = comma == std::string_view::npos ? std::string_view{} : attrs.substr(comma + 1);
        }
        i = close + 1;
    }
    for (; i < format.size() && (format[i] == '0' || format[i] == '-'); ++i) {
        if (format[i] == '0')
            c.zeroPad = true;
        else
            c.leftAlign = true;
    }
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
        c.width = c.width * 10 + (format[i] - '0');
    if (i < format.size() && format[i] == '.') {
        c.precision = 0;
        for (++i; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
            c.precision = c.precision * 10 + (format[i] - '0');
    }
    while (i < format.size() && (format[i] == 'l' || format[i] == 'h' || format[i] == 'z' || format[i] == 'j'
                                 || format[i] == 't' || format[i] == 'q'))
        ++i;
    if (i >= format.size())
        return c;
    char conv = format[i];
    if (conv != 's' && conv != 'd' && conv != 'i' && conv != 'u' && conv != 'x' && conv != 'X' && conv != 'f'
        && conv != '@')
        return c;
    if (c.asBool && conv != 'd' && conv != 'i' && conv != 'u')
        return c;
    c.conversion = conv;
    c.end = i + 1;
    c.valid = true;
    return c;
}

// Which argument kinds a conversion takes.
constexpr bool logConversionAccepts(const LogConversion& c, LogArgKind kind)
{
    switch (c.conversion) {
    case 's':
    case '@':
        return kind == LogArgKind::text;
    case 'f':
        return kind == LogArgKind::real;
    case 'd':
    case 'i':
    case 'u':
        return kind == LogArgKind::integer || (c.asBool && kind == LogArgKind::boolean);
    case 'x':
    case 'X':
        return kind == LogArgKind::integer;
    default:
        return false;
    }
}

template <typename T>
constexpr LogArgKind logArgKindOf()
{
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>)
        return LogArgKind::boolean;
    else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, wchar_t> || std::is_same_v<D, char8_t>)
        return LogArgKind::unsupported;
    else if constexpr (std::is_integral_v<D>)
        return LogArgKind::integer;
    else if constexpr (std::is_floating_point_v<D>)
        return LogArgKind::real;
    else if constexpr (std::is_convertible_v<const D&, std::string_view>)
        return LogArgKind::text;
    else
        return LogArgKind::unsupported;
}

// True when every conversion of the format matches its argument, in order, with none left over.
constexpr bool logFormatMatches(std::string_view format, std::span<const LogArgKind> kinds)
{
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        LogConversion c = parseLogConversion(format, i);
        if (!c.valid || next >= kinds.size() || !logConversionAccepts(c, kinds[next]))
            return false;
        ++next;
        i = c.end - 1;
    }
    return next == kinds.size();
}

namespace detail {
// Deliberately not constexpr: reaching it during constant evaluation is the compile error.
void logFormatDoesNotMatchItsArguments();
} // namespace detail

// A format string literal checked against the argument types at compile time.
template <typename... Args>
class LogFormat {
public:
    template <typename S>
        requires std::convertible_to<const S&, std::string_view>
    consteval LogFormat(const S& text) : m_text(text)
    {
        constexpr LogArgKind kinds[] = {logArgKindOf<Args>()..., LogArgKind::unsupported};
        if (!logFormatMatches(m_text, std::span<const LogArgKind>(kinds, sizeof...(Args))))
            detail::logFormatDoesNotMatchItsArguments();
    }
    std::string_view text() const { return m_text; }

private:
    std::string_view m_text;
};

// A type-erased argument, as the renderer sees it.
using LogArg = std::variant<std::string_view, std::int64_t, std::uint64_t, bool, double>;

template <typename T>
LogArg makeLogArg(const T& value)
{
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>)
        return value;
    else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>)
        return static_cast<std::int64_t>(value);
    else if constexpr (std::is_integral_v<D>)
        return static_cast<std::uint64_t>(value);
    else if constexpr (std::is_floating_point_v<D>)
        return static_cast<double>(value);
    else
        return std::string_view(value);
}

inline constexpr std::string_view kPrivateText = "<private>";

// Renders a checked format: text is private unless marked public, numbers public unless
// marked private; private values become "<private>". Numbers never follow the locale.
std::string renderLogMessage(std::string_view format, std::span<const LogArg> args);

} // namespace kestrova::base
