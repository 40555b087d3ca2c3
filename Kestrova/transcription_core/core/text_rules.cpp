/*
 * Implements the shared text rules on the base Unicode helpers: lower-casing and grapheme counting
 * first decode the bytes lossily, while line splitting scans the raw bytes and returns views into
 * the caller's text.
 */
#include "Kestrova/transcription_core/core/text_rules.h"

#include "kestrova_base/text/unicode_text.h"

namespace kestrova::transcription {

std::string lowercasedText(std::string_view text)
{
    return base::unicode::encode(base::unicode::lowercased(base::unicode::decodeLossy(text)));
}

std::size_t characterCount(std::string_view text)
{
    // Empty text returns 0 without decoding anything.
    if (text.empty())
        return 0;
    return base::unicode::graphemeCount(base::unicode::decodeLossy(text));
}

std::vector<std::string_view> splitAtNewlines(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    std::size_t i = 0;
    // Line breaks are ASCII or the UTF-8 forms C2 85 and E2 80 A8/A9, so a byte scan finds them.
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        // 0x0A to 0x0D covers LF, VT, FF and CR as one-byte breaks, so a CR LF pair makes two
        // breaks with an empty piece between them.
        if (byte >= 0x0A && byte <= 0x0D)
            breakLength = 1;
        else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            breakLength = 2;
        else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
                 && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            breakLength = 3;
        if (breakLength == 0) {
            ++i;
            continue;
        }
        // A piece ends just before the break bytes: for "a\r\nb", CR at 1 pushes "a", LF at 2
        // pushes "", and the final push gives "b".
        pieces.push_back(text.substr(pieceStart, i - pieceStart));
        i += breakLength;
        pieceStart = i;
    }
    // The last piece is always pushed, so empty text gives one empty piece and text ending in a
    // break ends with an empty piece.
    pieces.push_back(text.substr(pieceStart));
    return pieces;
}

} // namespace kestrova::transcription
