/*
 * Encodes and decodes the intake URLs. percentDecode and percentEncodeQueryComponent work byte by
 * byte on query text, and buildIntakeURL joins a scheme, a host and the encoded items.
 * splitIntakeURL checks the whole URL before cutting it into a scheme, an authority, an optional
 * query and a fragment. It relies on percentDecode for every piece it validates, so one bad escape
 * anywhere refuses the whole URL. None of the functions keeps any state.
 */
#include "intake_handoff/intake_url.h"

#include "kestrova_base/text/utf8_text.h"

namespace kestrova::handoff {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isUnreserved(char c)
{
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// RFC 3986 unreserved, sub-delims, gen-delims and "%".
bool isURLCharacter(char c)
{
    // Together with the unreserved set, these are the only bytes a URL may hold. Anything else
    // makes splitIntakeURL refuse the text, including spaces, control bytes and every byte of a
    // non-ASCII character.
    static constexpr std::string_view kOthers = "!$&'()*+,;=:/?#[]@%";
    return isUnreserved(c) || kOthers.find(c) != std::string_view::npos;
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two more characters. For "%4" at the end, i + 2 equals the size, so the
        // text is refused instead of being read past its end.
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        // %00 is refused, so no decoded name, value or path can carry an embedded NUL.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!base::isValidUtf8(out))
        return std::nullopt;
    return out;
}

std::string percentEncodeQueryComponent(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // '/' stays literal so that file paths stay readable. '+', every other reserved byte and
        // the bytes of non-ASCII text become escapes: a space becomes %20, and 'é' becomes %C3%A9.
        if (isUnreserved(c) || c == '/') {
            out.push_back(c);
            continue;
        }
        auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0F]);
    }
    return out;
}

std::string buildIntakeURL(std::string_view scheme, std::string_view host, const std::vector<IntakeURLQueryItem>& items)
{
    std::string url(scheme);
    url += "://";
    url += host;
    url += '?';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            url += '&';
        url += percentEncodeQueryComponent(items[i].name);
        if (items[i].value) {
            url += '=';
            url += percentEncodeQueryComponent(*items[i].value);
        }
    }
    return url;
}

std::optional<IntakeURLParts> splitIntakeURL(std::string_view text)
{
    for (char c : text) {
        if (!isURLCharacter(c))
            return std::nullopt;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0]))
        return std::nullopt;
    for (char c : text.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    IntakeURLParts parts;
    parts.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);

    // Everything after the first '#' is the fragment. It is not returned, but a second '#' or a
    // fragment that does not decode still refuses the URL.
    std::string_view beforeFragment = rest.substr(0, rest.find('#'));
    std::string_view fragment = rest.size() > beforeFragment.size() ? rest.substr(beforeFragment.size() + 1) : "";
    if (fragment.find('#') != std::string_view::npos || !percentDecode(fragment))
        return std::nullopt;
    auto question = beforeFragment.find('?');
    std::string_view hierarchy = beforeFragment.substr(0, question);
    auto slash = hierarchy.find('/');
    std::string_view authority = hierarchy.substr(0, slash);
    // Refuses user info, a port and a bracketed address in the authority.
    if (authority.find_first_of("@:[]") != std::string_view::npos)
        return std::nullopt;
    // The path after the authority is only validated by decoding it, then dropped.
    if (slash != std::string_view::npos && !percentDecode(hierarchy.substr(slash)))
        return std::nullopt;
    auto host = percentDecode(authority);
    if (!host)
        return std::nullopt;
    if (!host->empty())
        parts.host = std::move(*host);
    if (question == std::string_view::npos)
        return parts;

    std::string_view query = beforeFragment.substr(question + 1);
    // A bare '?' still yields a present, empty query, which differs from having no query at all.
    parts.query.emplace();
    if (query.empty())
        return parts;
    for (std::size_t start = 0;;) {
        auto end = query.find('&', start);
        std::string_view item = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Only the first '=' splits an item, so "a=b=c" gives name "a" and value "b=c". An item
        // without '=' keeps its value absent, and "a&&b" yields an empty-named item between the
        // two.
        auto equals = item.find('=');
        auto name = percentDecode(item.substr(0, equals));
        if (!name)
            return std::nullopt;
        IntakeURLQueryItem decoded{std::move(*name), std::nullopt};
        if (equals != std::string_view::npos) {
            auto value = percentDecode(item.substr(equals + 1));
            if (!value)
                return std::nullopt;
            decoded.value = std::move(*value);
        }
        parts.query->push_back(std::move(decoded));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

} // namespace kestrova::handoff
