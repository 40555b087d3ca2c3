// Writing a body: the tree is written once with a placeholder for every string, then each
// placeholder's place is filled with that string's escaped text, one piece at a time.
#include "Kestrova/transcription_core/openrouter/json_body.h"

#include "kestrova_base/files/random_id.h"

#include <algorithm>
#include <type_traits>

namespace kestrova::openrouter {

namespace {

using Json = nlohmann::json;
using Code = TranscriptionError::Code;

struct Placeholder {
    std::string quoted; // the placeholder with its quotation marks, as the writer puts it
    std::vector<std::string_view> parts;
    std::size_t start = 0; // where the quoted placeholder stands in the skeleton
};

class Encoder {
public:
    explicit Encoder(const CancellationCheck& check) : m_check(check) {}

    // The top-level object itself is not a value of the body, so no check runs for it.
    Json skeleton(const JSONBodyValue::Object& object) { return treeOf(object); }

    std::vector<Placeholder>& placeholders() { return m_placeholders; }

private:
    Json placeholderTree(const JSONBodyValue& node)
    {
        transcription::runCheck(m_check);
        // A scalar is returned as it is, never offered to the other overloads: weighing json's
        // conversions to a container of body values would ask about the body value itself.
        return std::visit(
            [this](const auto& value) -> Json {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Json>)
                    return value;
                else
                    return treeOf(value);
            },
            node.value);
    }
    Json treeOf(const std::string& text) { return record({std::string_view(text)}); }
    Json treeOf(const JSONString& text) { return record(text.parts); }
    Json treeOf(const JSONBodyValue::Object& object)
    {
        Json result = Json::object();
        for (const auto& [key, member] : object)
            result[key] = placeholderTree(member);
        return result;
    }
    Json treeOf(const JSONBodyValue::Array& array)
    {
        Json result = Json::array();
        for (const auto& element : array)
            result.push_back(placeholderTree(element));
        return result;
    }
    Json record(std::vector<std::string_view> parts)
    {
        std::string placeholder = base::makeUuidV4();
        m_placeholders.push_back({'"' + placeholder + '"', std::move(parts)});
        return placeholder;
    }

    const CancellationCheck& m_check;
    std::vector<Placeholder> m_placeholders;
};

// True when the writer copies every byte as it stands: printable ASCII but the two it escapes.
bool writtenAsIs(std::string_view piece)
{
    return std::all_of(piece.begin(), piece.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    });
}

// Bytes of the first `scalars` scalars of `text` (all of it when shorter). Continuation bytes
// never start a piece, so a multi-byte scalar is never cut.
std::size_t pieceLength(std::string_view text, std::size_t scalars)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == scalars)
                return i;
            ++seen;
        }
    }
    return text.size();
}

// Appends one piece's escaped text, as the writer gives it inside a string.
bool appendEscaped(std::string& out, std::string_view piece)
{
    if (writtenAsIs(piece)) {
        out.append(piece);
        return true;
    }
    std::string written;
    try {
        written = Json(std::string(piece)).dump();
    } catch (const Json::exception&) {
        return false;
    }
    out.append(written, 1, written.size() - 2);
    return true;
}

bool appendString(std::string& out, const Placeholder& placeholder, const CancellationCheck& check)
{
    out += '"';
    for (std::string_view part : placeholder.parts) {
        while (!part.empty()) {
            transcription::runCheck(check);
            const std::size_t length = pieceLength(part, kJSONPieceScalars);
            if (!appendEscaped(out, part.substr(0, length)))
                return false;
            part.remove_prefix(length);
        }
    }
    out += '"';
    return true;
}

} // namespace

std::expected<std::string, TranscriptionError> encodeJSONBody(const JSONBodyValue::Object& object,
                                                              const CancellationCheck& check)
{
    Encoder encoder(check);
    std::string written;
    try {
        written = encoder.skeleton(object).dump();
    } catch (const Json::exception&) {
        return std::unexpected(Code::badResponse);
    }

    auto& placeholders = encoder.placeholders();
    std::size_t payloadBytes = 0;
    for (auto& placeholder : placeholders) {
        const std::size_t found = written.find(placeholder.quoted);
        if (found == std::string::npos
            || written.find(placeholder.quoted, found + placeholder.quoted.size()) != std::string::npos)
            return std::unexpected(Code::badResponse);
        placeholder.start = found;
        for (std::string_view part : placeholder.parts)
            payloadBytes += part.size();
    }
    std::sort(placeholders.begin(), placeholders.end(),
              [](const Placeholder& a, const Placeholder& b) { return a.start < b.start; });

    // Exact for text the writer copies as is (base64), so the result never reallocates.
    std::string body;
    body.reserve(written.size() + payloadBytes);
    std::size_t cursor = 0;
    for (const auto& placeholder : placeholders) {
        transcription::runCheck(check);
        body.append(written, cursor, placeholder.start - cursor);
        if (!appendString(body, placeholder, check))
            return std::unexpected(Code::badResponse);
        cursor = placeholder.start + placeholder.quoted.size();
    }
    transcription::runCheck(check);
    body.append(written, cursor);
    return body;
}

} // namespace kestrova::openrouter
