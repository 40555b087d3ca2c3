/*
 * Renders a checked format string with type-erased arguments. Literal text is copied, "%%" becomes
 * "%", and each conversion parsed by parseLogConversion takes the next argument in order. Hidden
 * values become kPrivateText; the others are formatted by kind and then padded to the conversion's
 * width.
 */
#include "kestrova_base/log/log_format.h"

#include <charconv>

namespace kestrova::base {

namespace detail {
void logFormatDoesNotMatchItsArguments() {}
} // namespace detail

namespace {

// Only integer and bool alternatives reach here. A signed value in hex prints its bits, so -1 with
// %x gives "ffffffffffffffff". to_chars writes lowercase, which 'X' then raises, so 255 gives
// "FF".
std::string integerText(const LogArg& arg, const LogConversion& c)
{
    char buffer[72];
    int base = (c.conversion == 'x' || c.conversion == 'X') ? 16 : 10;
    std::to_chars_result r{};
    if (const auto* s = std::get_if<std::int64_t>(&arg)) {
        if (base == 16) // as printf does: the two's-complement bits of the value
            r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(*s), 16);
        else
            r = std::to_chars(buffer, buffer + sizeof buffer, *s, 10);
    } else if (const auto* u = std::get_if<std::uint64_t>(&arg)) {
        r = std::to_chars(buffer, buffer + sizeof buffer, *u, base);
    } else if (const auto* b = std::get_if<bool>(&arg)) {
        buffer[0] = *b ? '1' : '0';
        r.ptr = buffer + 1;
    }
    std::string text(buffer, r.ptr);
    if (c.conversion == 'X') {
        for (char& ch : text) {
            if (ch >= 'a' && ch <= 'f')
                ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return text;
}

std::string realText(double value, int precision)
{
    char buffer[400];
    // Fixed notation with printf's default of six places when no precision is given; any to_chars
    // failure renders as "nan".
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                           precision < 0 ? 6 : precision);
    if (r.ec != std::errc())
        return "nan";
    return std::string(buffer, r.ptr);
}

void pad(std::string& out, std::string text, const LogConversion& c, bool numeric)
{
    // Text is never cut to width. Left alignment wins over zero padding, and zeros go only into
    // numbers, after a leading minus: "-5" at %05d gives "-0005".
    if (static_cast<int>(text.size()) < c.width) {
        std::size_t fill = static_cast<std::size_t>(c.width) - text.size();
        if (c.leftAlign) {
            text.append(fill, ' ');
        } else if (c.zeroPad && numeric) {
            std::size_t signEnd = (!text.empty() && text[0] == '-') ? 1 : 0;
            text.insert(signEnd, fill, '0');
        } else {
            text.insert(0, fill, ' ');
        }
    }
    out += text;
}

} // namespace

std::string renderLogMessage(std::string_view format, std::span<const LogArg> args)
{
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char ch = format[i];
        if (ch != '%') {
            out += ch;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        LogConversion c = parseLogConversion(format, i);
        if (!c.valid || next >= args.size()) {
            // Checked formats never get here; keep the rest verbatim rather than guess.
            out.append(format.substr(i));
            break;
        }
        const LogArg& arg = args[next++];
        // The loop's ++i then lands just past the conversion.
        i = c.end - 1;
        bool isText = std::holds_alternative<std::string_view>(arg);
        // With no attribute only text is hidden; numbers and bools show unless marked private.
        bool hidden = c.privacy == LogPrivacy::isPrivate || (c.privacy == LogPrivacy::automatic && isText);
        if (hidden) {
            out += kPrivateText;
            continue;
        }
        if (isText) {
            pad(out, std::string(std::get<std::string_view>(arg)), c, false);
        } else if (const auto* real = std::get_if<double>(&arg)) {
            pad(out, realText(*real, c.precision), c, true);
        } else if (c.asBool) {
            // Truth is a non-empty text, any nonzero number, or true, so %{bool}d of 3 prints
            // "true".
            bool truth = std::visit(
                [](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, std::string_view>)
                        return !v.empty();
                    else
                        return v != V{};
                },
                arg);
            pad(out, truth ? "true" : "false", c, false);
        } else {
            pad(out, integerText(arg, c), c, true);
        }
    }
    return out;
}

} // namespace kestrova::base
