/*
 * Keeps names and tool output on one line where they cannot drive the terminal. appendEscaped
 * walks the text with sequenceAt, which decodes one strict UTF-8 sequence. It writes a stray byte
 * as \xNN and a control character in the shell's $'…' spelling, and it reports whether it escaped
 * anything. printableName quotes the result only in that case. oneLine joins the trimmed lines
 * that are not blank, and failureLine hands it only the first paragraph.
 */
#include "kestrova_cli/cli_text.h"

#include <cstdint>

namespace kestrova::cli {

namespace {

// The length of the well-formed UTF-8 sequence at `at` and its code point, or 0 for a byte that
// starts none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t sequenceAt(std::string_view text, std::size_t at, char32_t& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 1;
    char32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // For example, 0xC3 0xA9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80,
    // so the length is 2; the overlong 0xC0 0x80 decodes to 0 and is refused.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is treated as a stray lead byte.
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool isControl(char32_t code)
{
    // C0 controls, DEL and the C1 range.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

std::string hexDigits(std::uint32_t value, int digits)
{
    constexpr char kHex[] = "0123456789abcdef";
    // The output is zero-padded to a fixed width and higher bits are dropped; for example, 0x1B
    // with 2 digits gives "1b".
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kHex[value & 0xF];
    return text;
}

// How the shell's $'…' writes a control character.
std::string escapedControl(char32_t code)
{
    switch (code) {
    case '\n':
        return "\\n";
    case '\t':
        return "\\t";
    case '\r':
        return "\\r";
    default:
        break;
    }
    return code < 0x80 ? "\\x" + hexDigits(code, 2) : "\\u" + hexDigits(code, 4);
}

// `text` with its control characters and stray bytes escaped; `quoting` also escapes the
// backslash and the single quote, as inside $'…'. Says whether anything needed escaping.
bool appendEscaped(std::string& out, std::string_view text, bool quoting)
{
    bool escaped = false;
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = sequenceAt(text, at, code);
        if (length == 0) {
            // Only the single stray byte is consumed, so decoding resumes at the next one.
            out += "\\x" + hexDigits(static_cast<unsigned char>(text[at]), 2);
            escaped = true;
            ++at;
            continue;
        }
        if (isControl(code)) {
            out += escapedControl(code);
            escaped = true;
        } else if (quoting && (code == '\\' || code == '\'')) {
            out += '\\';
            out += static_cast<char>(code);
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return escaped;
}

} // namespace

std::string printableName(std::string_view name)
{
    // The quoted form is built first and thrown away when nothing needed escaping.
    std::string quoted = "$'";
    if (!appendEscaped(quoted, name, true))
        return std::string(name);
    return quoted + "'";
}

std::string oneLine(std::string_view text)
{
    std::string line;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view piece = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Trailing carriage returns and spaces are trimmed, so CRLF text joins cleanly, and a line
        // left empty is dropped.
        while (!piece.empty() && (piece.back() == '\r' || piece.back() == ' '))
            piece.remove_suffix(1);
        if (piece.empty())
            continue;
        if (!line.empty())
            line += "; ";
        appendEscaped(line, piece, false);
    }
    return line;
}

std::string failureLine(std::string_view text)
{
    // Past leading line breaks, the first paragraph ends at the first blank line.
    const std::size_t start = text.find_first_not_of("\r\n");
    // A text made only of line breaks gives an empty line.
    if (start == std::string_view::npos)
        return {};
    text.remove_prefix(start);
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', end + 1)) {
        std::size_t next = end + 1;
        // A blank line is a newline followed by either a newline or CR and a newline. For example,
        // in "Bad input\n\nffmpeg…" the newline at 9 is followed by another, so the result is "Bad
        // input".
        if (next < text.size() && text[next] == '\r')
            ++next;
        // A final newline at the very end also ends the paragraph there.
        if (next == text.size() || text[next] == '\n')
            return oneLine(text.substr(0, end));
    }
    // With no blank line, the whole text is the paragraph.
    return oneLine(text);
}

} // namespace kestrova::cli
