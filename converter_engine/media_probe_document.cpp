// Reading ffprobe's JSON into typed values: every key the engine reads has the type ffprobe
// writes, or the whole answer is unparseable; chapters alone are read tolerantly.
#include "converter_engine/media_probe_document.h"

#include "kestrova_base/json/bounded_json.h"
#include "kestrova_base/json/strict_json.h"

namespace kestrova::engine {

using Json = nlohmann::ordered_json;

namespace {

// An object of text values; false for anything else.
bool readTextMap(const Json& value, std::map<std::string, std::string>& out)
{
    // Anything but an object of string values refuses the whole map. Values already copied stay in
    // out, and a later key of the same name overwrites an earlier one.
    if (!value.is_object())
        return false;
    for (const auto& [key, item] : value.items()) {
        if (!item.is_string())
            return false;
        out[key] = item.get<std::string>();
    }
    return true;
}

// All or nothing: one key of the wrong JSON type refuses the stream, and readList then refuses the
// whole document.
std::optional<MediaProbeStream> decodeStream(const Json& object)
{
    using namespace base::strict_json;
    if (!object.is_object())
        return std::nullopt;
    MediaProbeStream s;
    bool ok = readInt(object, "index", s.index) && readText(object, "codec_type", s.codecType)
        && readText(object, "codec_name", s.codecName) && readText(object, "start_time", s.startTime)
        && readText(object, "duration", s.duration) && readInt(object, "width", s.width)
        && readInt(object, "height", s.height) && readText(object, "color_transfer", s.colorTransfer)
        && readText(object, "color_primaries", s.colorPrimaries) && readText(object, "pix_fmt", s.pixFmt)
        && readText(object, "nb_frames", s.nbFrames) && readText(object, "avg_frame_rate", s.avgFrameRate)
        && readText(object, "r_frame_rate", s.rFrameRate) && readText(object, "sample_rate", s.sampleRate)
        && readInt(object, "channels", s.channels);
    if (!ok)
        return std::nullopt;
    // Tags may be absent, but when present they must all be strings; a numeric tag value refuses
    // the stream.
    if (const Json* tags = member(object, "tags"); tags && !readTextMap(*tags, s.tags))
        return std::nullopt;
    // A present disposition must be an object. hasDisposition is set even when attached_pic is
    // absent, so isAttachedPicture also needs attached_pic to equal 1.
    if (const Json* disposition = member(object, "disposition")) {
        if (!disposition->is_object() || !readInt(*disposition, "attached_pic", s.attachedPic))
            return std::nullopt;
        s.hasDisposition = true;
    }
    return s;
}

// Only called when a format section exists; an absent one leaves every field of the document's
// format empty.
std::optional<MediaProbeFormat> decodeFormat(const Json& object)
{
    using namespace base::strict_json;
    MediaProbeFormat f;
    if (!object.is_object() || !readText(object, "format_name", f.formatName)
        || !readText(object, "start_time", f.startTime) || !readText(object, "duration", f.duration)
        || !readText(object, "format_long_name", f.formatLongName) || !readText(object, "size", f.size)
        || !readText(object, "bit_rate", f.bitRate))
        return std::nullopt;
    return f;
}

// Chapters are read field by field; a bad field only blanks itself.
std::optional<MediaChapter> decodeChapter(const Json& object)
{
    // A chapter that is not an object still fails, and through readList it fails the whole
    // document.
    if (!object.is_object())
        return std::nullopt;
    // Unlike the strict readers, a missing or wrong-typed field becomes absent without refusing
    // the chapter.
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    MediaChapter chapter{text("start_time"), text("end_time"), std::nullopt};
    if (auto tags = object.find("tags"); tags != object.end()) {
        std::map<std::string, std::string> map;
        // A bad tags object only leaves the title absent.
        if (readTextMap(*tags, map)) {
            if (auto title = map.find("title"); title != map.end())
                chapter.title = title->second;
        }
    }
    return chapter;
}

// Each item of an array member, read by `decodeItem`; false when the member or an item is bad.
template <typename T, typename Decode>
bool readList(const Json& root, std::string_view key, std::vector<T>& out, Decode decodeItem)
{
    // An absent member reads as an empty list, and an absent member is accepted. A member that is
    // not an array, or any item its decoder refuses, fails the whole read.
    const Json* list = base::strict_json::member(root, key);
    if (!list)
        return true;
    if (!list->is_array())
        return false;
    for (const auto& item : *list) {
        auto decoded = decodeItem(item);
        if (!decoded)
            return false;
        out.push_back(std::move(*decoded));
    }
    return true;
}

} // namespace

std::optional<std::string> MediaProbeStream::tag(const std::string& key) const
{
    auto it = tags.find(key);
    // Returns a copy of the tag's value, or nothing when the stream has no such tag.
    return it == tags.end() ? std::nullopt : std::optional(it->second);
}

namespace MediaProbe {

std::expected<MediaProbeDocument, MediaProbeError> decodeDocument(std::string_view data)
{
    // A parse error and a breach of kOutputJsonLimits both end up as a discarded value, and so as
    // unparseableOutput.
    Json root = base::parseBoundedOrderedJson(data, kOutputJsonLimits).value_or(Json(Json::value_t::discarded));
    if (root.is_discarded())
        return std::unexpected(MediaProbeError::of(MediaProbeError::Kind::unparseableOutput));
    return decodeParsedDocument(root);
}

std::expected<MediaProbeDocument, MediaProbeError> decodeParsedDocument(const nlohmann::ordered_json& root)
{
    const auto unparseable = std::unexpected(MediaProbeError::of(MediaProbeError::Kind::unparseableOutput));
    if (!root.is_object())
        return unparseable;
    MediaProbeDocument document;
    if (!readList(root, "streams", document.streams, decodeStream))
        return unparseable;
    // An absent format section is allowed; a present one must decode or the document is refused.
    if (const Json* format = base::strict_json::member(root, "format")) {
        auto decoded = decodeFormat(*format);
        if (!decoded)
            return unparseable;
        document.format = std::move(*decoded);
    }
    if (!readList(root, "chapters", document.chapters, decodeChapter))
        return unparseable;
    return document;
}

} // namespace MediaProbe

} // namespace kestrova::engine
