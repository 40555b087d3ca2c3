/*
 * Writes and reads frames.json: it builds the manifest from its parts with times rounded to whole
 * microseconds, encodes it as pretty JSON and decodes it strictly. Encoding first checks every
 * double for finiteness, then builds nested objects through the toJson helpers, some of which the
 * frame index reuses. Decoding runs a Reader over the parsed tree. The Reader keeps only the first
 * problem, in a string the caller owns; once that string is non-empty, every required read returns
 * a default, so decode checks the error once at the end. Reason texts live in one table indexed by
 * the enum.
 */
#include "converter_engine/frame_export/frame_manifest.h"

#include "converter_engine/frame_export/frame_export_texts.h"
#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/json/bounded_json.h"
#include "kestrova_base/json/strict_json.h"
#include "kestrova_base/text/number_text.h"

#include <cmath>

namespace kestrova::engine {

namespace {

using Json = nlohmann::json;

// The order must match FrameManifest::Reason: rawValue indexes this table by the enum value and
// frameReasonFromRawValue casts the index back, so "change" is 1 both ways.
constexpr std::string_view kReasonTexts[] = {"first", "change", "transient", "activity", "unsettled", "last",
                                             "interval"};

Json toJson(const FrameAnalysisSettings& s)
{
    // gridLongEdge, pruneLongEdge and cellDelta are integers, which is why allFinite leaves them
    // out.
    return Json{{"gridLongEdge", s.gridLongEdge},     {"pruneLongEdge", s.pruneLongEdge},
                {"cellDelta", s.cellDelta},           {"minFraction", s.minFraction},
                {"quietFraction", s.quietFraction},   {"settleSeconds", s.settleSeconds},
                {"spacingSeconds", s.spacingSeconds}, {"activitySeconds", s.activitySeconds},
                {"cutFraction", s.cutFraction},       {"cutHoldSeconds", s.cutHoldSeconds},
                {"pruneGapFactor", s.pruneGapFactor}};
}

Json toJson(const FrameManifest::Frame& f)
{
    // followingSpanPruned is always written here, false included, because readFrame requires it;
    // only changedCells is optional.
    Json json{{"index", f.index},
              {"file", f.file},
              {"time", f.time},
              {"pts", f.pts},
              {"timeBase", f.timeBase},
              {"width", f.width},
              {"height", f.height},
              {"reason", rawValue(f.reason)},
              {"holdsUntil", f.holdsUntil},
              {"followingSpanPruned", f.followingSpanPruned}};
    if (f.changedCells)
        json["changedCells"] = *f.changedCells;
    return json;
}

Json toJson(const FrameManifest& m)
{
    Json source{{"name", m.source.name},
                {"bytes", m.source.bytes},
                {"modified", m.source.modified},
                {"durationSeconds", m.source.durationSeconds},
                {"width", m.source.width},
                {"height", m.source.height}};
    // videoCodec is omitted when absent rather than written as null, matching its optional read in
    // readTop.
    if (m.source.videoCodec)
        source["videoCodec"] = *m.source.videoCodec;
    Json frames = Json::array();
    for (const auto& frame : m.frames)
        frames.push_back(toJson(frame));
    // settings.maxFrames is a plain integer in Settings, so an automatic budget appears as
    // whatever Settings::make stored.
    Json json{{"version", m.version},
              {"source", std::move(source)},
              {"window", Json{{"start", m.window.start}, {"end", m.window.end}}},
              {"decodedUntil", m.decodedUntil},
              {"settings", Json{{"mode", rawValue(m.settings.mode)},
                                {"maxFrames", m.settings.maxFrames},
                                {"maxSize", m.settings.maxSize},
                                {"format", rawValue(m.settings.format)},
                                {"analysis", toJson(m.settings.analysis)}}},
              {"summary", toJson(m.summary)},
              {"frames", std::move(frames)},
              {"warnings", toJson(m.warnings)}};
    // There is no key when there are no sheets. An empty list still writes an empty array, which
    // decode reads back as an empty list rather than as absent.
    if (m.contactSheets) {
        Json sheets = Json::array();
        for (const auto& sheet : *m.contactSheets)
            sheets.push_back(toJson(sheet));
        json["contactSheets"] = std::move(sheets);
    }
    return json;
}

// Only the doubles are checked, because integers cannot be non-finite. One bad value anywhere
// fails the whole manifest.
bool allFinite(const FrameManifest& m)
{
    const FrameAnalysisSettings& a = m.settings.analysis;
    for (double value : {m.source.modified, m.source.durationSeconds, m.window.start, m.window.end, m.decodedUntil,
                         a.minFraction, a.quietFraction, a.settleSeconds, a.spacingSeconds, a.activitySeconds,
                         a.cutFraction, a.cutHoldSeconds, a.pruneGapFactor}) {
        if (!std::isfinite(value))
            return false;
    }
    for (const auto& frame : m.frames) {
        if (!std::isfinite(frame.time) || !std::isfinite(frame.holdsUntil))
            return false;
    }
    return true;
}

// Reads required and optional members of one object; the first problem is kept as the error.
class Reader {
public:
    // Holds a reference to the caller's error string, which must outlive the Reader; an empty
    // string means no problem yet.
    explicit Reader(std::string& error)
        : m_error(error)
    {
    }

    bool ok() const { return m_error.empty(); }

    // Used for array elements, which have no key. The message is the place, a space, then the
    // problem, with no dot or key.
    void notAnObject(std::string_view where)
    {
        if (ok())
            m_error = std::string(where) + " " + std::string(kNotAnObjectProblem);
    }

    const Json* object(const Json& parent, std::string_view key, std::string_view where)
    {
        const Json* value = required(parent, key, where);
        if (value && !value->is_object())
            return fail(where, key, kNotAnObjectProblem);
        return value;
    }

    const Json* array(const Json& parent, std::string_view key, std::string_view where, bool optional = false)
    {
        // An optional array may be absent and then yields null without an error; a present value
        // of the wrong type still fails.
        const Json* value = optional ? base::strict_json::member(parent, key) : required(parent, key, where);
        if (value && !value->is_array())
            return fail(where, key, kNotAnArrayProblem);
        return value;
    }

    std::int64_t integer(const Json& parent, std::string_view key, std::string_view where)
    {
        std::optional<std::int64_t> value;
        // A missing key records the missing problem through required, and a present key of the
        // wrong type records the integer problem. Either way 0 is returned, so callers need no
        // checks of their own.
        if (required(parent, key, where) && !base::strict_json::readInt(parent, key, value))
            fail(where, key, kNotAnIntegerProblem);
        return value.value_or(0);
    }

    std::optional<std::int64_t> optionalInteger(const Json& parent, std::string_view key, std::string_view where)
    {
        std::optional<std::int64_t> value;
        // There is no required call here: an absent key is fine and yields an empty value, while a
        // present non-integer fails. This also runs after an earlier error, but fail keeps the
        // first message.
        if (!base::strict_json::readInt(parent, key, value))
            fail(where, key, kNotAnIntegerProblem);
        return value;
    }

    double number(const Json& parent, std::string_view key, std::string_view where)
    {
        std::optional<double> value;
        if (required(parent, key, where) && !base::strict_json::readNumber(parent, key, value))
            fail(where, key, kNotANumberProblem);
        return value.value_or(0);
    }

    bool boolean(const Json& parent, std::string_view key, std::string_view where)
    {
        std::optional<bool> value;
        if (required(parent, key, where) && !base::strict_json::readBool(parent, key, value))
            fail(where, key, kNotABooleanProblem);
        return value.value_or(false);
    }

    std::optional<std::string> optionalText(const Json& parent, std::string_view key, std::string_view where)
    {
        std::optional<std::string> value;
        if (!base::strict_json::readText(parent, key, value))
            fail(where, key, kNotATextProblem);
        return value;
    }

    std::string text(const Json& parent, std::string_view key, std::string_view where)
    {
        // The presence check comes first so that a missing key reports missing rather than
        // not-a-text. optionalText then does the type check, and an empty text is returned on any
        // failure.
        if (!required(parent, key, where))
            return {};
        return optionalText(parent, key, where).value_or("");
    }

    template <typename Enum, typename FromRaw>
    Enum enumeration(const Json& parent, std::string_view key, std::string_view where, FromRaw fromRaw)
    {
        // If the text read failed, that error stands and no unknown-value error is added. Only a
        // readable text that fromRaw rejects, such as "jpg" for a format, fails here, and then the
        // enum's zero value is returned.
        const std::string raw = text(parent, key, where);
        if (!ok())
            return Enum{};
        auto value = fromRaw(raw);
        if (!value)
            fail(where, key, kUnknownValueProblem);
        return value.value_or(Enum{});
    }

private:
    const Json* required(const Json& parent, std::string_view key, std::string_view where)
    {
        // After the first problem, every later required read short-circuits, so decoding goes on
        // filling defaults without overwriting the error.
        if (!ok())
            return nullptr;
        const Json* value = base::strict_json::member(parent, key);
        if (!value)
            return fail(where, key, kMissingProblem);
        return value;
    }

    const Json* fail(std::string_view where, std::string_view key, std::string_view problem)
    {
        // Only the first problem is kept; the message reads like "source.bytes" followed by the
        // problem text.
        if (ok())
            m_error = std::string(where) + "." + std::string(key) + " " + std::string(problem);
        return nullptr;
    }

    std::string& m_error;
};

FrameAnalysisSettings readAnalysis(Reader& r, const Json& json)
{
    const char* at = "settings.analysis";
    FrameAnalysisSettings s;
    s.gridLongEdge = r.integer(json, "gridLongEdge", at);
    s.pruneLongEdge = r.integer(json, "pruneLongEdge", at);
    s.cellDelta = r.integer(json, "cellDelta", at);
    s.minFraction = r.number(json, "minFraction", at);
    s.quietFraction = r.number(json, "quietFraction", at);
    s.settleSeconds = r.number(json, "settleSeconds", at);
    s.spacingSeconds = r.number(json, "spacingSeconds", at);
    s.activitySeconds = r.number(json, "activitySeconds", at);
    s.cutFraction = r.number(json, "cutFraction", at);
    s.cutHoldSeconds = r.number(json, "cutHoldSeconds", at);
    s.pruneGapFactor = r.number(json, "pruneGapFactor", at);
    return s;
}

FrameManifest::Frame readFrame(Reader& r, const Json& json)
{
    const char* at = "frames[]";
    FrameManifest::Frame f;
    // A non-object element records the problem and yields a default frame. decode still pushes
    // that frame, but then fails on the error.
    if (!json.is_object()) {
        r.notAnObject("frames[]");
        return f;
    }
    f.index = r.integer(json, "index", at);
    f.file = r.text(json, "file", at);
    f.time = r.number(json, "time", at);
    f.pts = r.integer(json, "pts", at);
    f.timeBase = r.text(json, "timeBase", at);
    f.width = r.integer(json, "width", at);
    f.height = r.integer(json, "height", at);
    f.reason = r.enumeration<FrameManifest::Reason>(json, "reason", at, frameReasonFromRawValue);
    f.changedCells = r.optionalInteger(json, "changedCells", at);
    f.holdsUntil = r.number(json, "holdsUntil", at);
    f.followingSpanPruned = r.boolean(json, "followingSpanPruned", at);
    return f;
}

FrameManifest::Sheet readSheet(Reader& r, const Json& json)
{
    FrameManifest::Sheet sheet;
    if (!json.is_object()) {
        r.notAnObject("contactSheets[]");
        return sheet;
    }
    sheet.file = r.text(json, "file", "contactSheets[]");
    sheet.firstFrame = r.integer(json, "firstFrame", "contactSheets[]");
    sheet.lastFrame = r.integer(json, "lastFrame", "contactSheets[]");
    return sheet;
}

// Reads the fixed top-level members in a set order. Because only one error is kept, this order
// decides which problem a broken document reports.
void readTop(Reader& r, const Json& root, FrameManifest& m)
{
    m.version = r.integer(root, "version", "");
    // A missing or non-object section leaves the manifest's defaults for all of its fields; the
    // error is already recorded by then.
    if (const Json* s = r.object(root, "source", "")) {
        m.source.name = r.text(*s, "name", "source");
        m.source.bytes = r.integer(*s, "bytes", "source");
        m.source.modified = r.number(*s, "modified", "source");
        m.source.durationSeconds = r.number(*s, "durationSeconds", "source");
        m.source.width = r.integer(*s, "width", "source");
        m.source.height = r.integer(*s, "height", "source");
        m.source.videoCodec = r.optionalText(*s, "videoCodec", "source");
    }
    if (const Json* w = r.object(root, "window", "")) {
        m.window.start = r.number(*w, "start", "window");
        m.window.end = r.number(*w, "end", "window");
    }
    m.decodedUntil = r.number(root, "decodedUntil", "");
    if (const Json* s = r.object(root, "settings", "")) {
        m.settings.mode = r.enumeration<FrameSelectionMode>(*s, "mode", "settings", frameSelectionModeFromRawValue);
        // Read as a required integer; the manifest stores no marker for an automatic budget.
        m.settings.maxFrames = r.integer(*s, "maxFrames", "settings");
        m.settings.maxSize = r.integer(*s, "maxSize", "settings");
        m.settings.format = r.enumeration<FrameImageFormat>(*s, "format", "settings", frameImageFormatFromRawValue);
        if (const Json* a = r.object(*s, "analysis", "settings"))
            m.settings.analysis = readAnalysis(r, *a);
    }
    if (const Json* s = r.object(root, "summary", "")) {
        m.summary.candidates = r.integer(*s, "candidates", "summary");
        m.summary.kept = r.integer(*s, "kept", "summary");
        m.summary.prunedByBudget = r.integer(*s, "prunedByBudget", "summary");
    }
}

} // namespace

double roundToMicroseconds(double seconds)
{
    // Example: 1.2345678 s becomes 1234567.8, rounds to 1234568 and divides back to 1.234568.
    return std::round(seconds * 1'000'000.0) / 1'000'000.0;
}

std::string_view rawValue(FrameManifest::Reason reason)
{
    return kReasonTexts[static_cast<std::size_t>(reason)];
}

std::optional<FrameManifest::Reason> frameReasonFromRawValue(std::string_view text)
{
    for (std::size_t i = 0; i < std::size(kReasonTexts); ++i) {
        if (kReasonTexts[i] == text)
            return static_cast<FrameManifest::Reason>(i);
    }
    return std::nullopt;
}

FrameManifest::Source FrameManifest::Source::make(Facts facts)
{
    Source source;
    // NOTE: Linux names are bytes; the document must stay valid UTF-8 whatever the name holds.
    source.name = base::decodeUtf8Lossy(facts.location.filename().native());
    source.bytes = facts.bytes;
    // The nanosecond time point becomes fractional seconds since the system clock's epoch before
    // rounding, so sub-microsecond parts are dropped.
    const auto since1970 = std::chrono::duration<double>(facts.modified.time_since_epoch());
    source.modified = roundToMicroseconds(since1970.count());
    source.durationSeconds = roundToMicroseconds(facts.durationSeconds);
    source.width = facts.width;
    source.height = facts.height;
    source.videoCodec = std::move(facts.videoCodec);
    return source;
}

FrameManifest::Settings FrameManifest::Settings::make(const FrameExtractionOptions& options,
                                                      const FrameAnalysisSettings& analysis)
{
    return Settings{options.mode, options.maxFrames.value_or(FrameExtractionOptions::automaticMinimumFrames),
                    options.maxSize, options.format, analysis};
}

FrameManifest::Frame FrameManifest::Frame::make(Frame frame)
{
    frame.time = roundToMicroseconds(frame.time);
    frame.holdsUntil = roundToMicroseconds(frame.holdsUntil);
    return frame;
}

FrameManifest FrameManifest::make(Parts parts)
{
    FrameManifest manifest;
    manifest.source = std::move(parts.source);
    manifest.window = parts.window;
    // Only decodedUntil is rounded here; the window, source and frame values are copied unchanged.
    manifest.decodedUntil = roundToMicroseconds(parts.decodedUntil);
    manifest.settings = parts.settings;
    manifest.summary = parts.summary;
    manifest.frames = std::move(parts.frames);
    manifest.warnings = std::move(parts.warnings);
    return manifest;
}

std::string FrameManifest::frameFileName(std::int64_t index, double time, FrameImageFormat format)
{
    // Pads the magnitude to three digits, then adds the sign: 7 becomes "007", 1234 stays "1234"
    // (never cut) and -5 becomes "-005". With time 12.5 and jpeg, the name is
    // "frame-007-12.500s.jpg".
    std::string number = base::formatInt(index < 0 ? -index : index);
    if (number.size() < 3)
        number.insert(0, 3 - number.size(), '0');
    if (index < 0)
        number.insert(0, 1, '-');
    return "frame-" + number + "-" + base::formatFixed(time, 3) + "s." + std::string(fileExtension(format));
}

std::expected<std::string, FrameManifest::EncodeError> FrameManifest::jsonData() const
{
    // Checks before building any JSON, so a non-finite value returns the error and no partial
    // text.
    if (!allFinite(*this))
        return std::unexpected(EncodeError::nonFiniteNumber);
    return dumpFrameJson(toJson(*this), 2);
}

std::expected<FrameManifest, std::string> FrameManifest::decode(std::string_view bytes)
{
    // Parsing is capped at a depth of 16. Any parse failure becomes a discarded value, which is
    // reported as "not JSON".
    Json root = base::parseBoundedJson(bytes, {.maxDepth = 16}).value_or(Json(Json::value_t::discarded));
    if (root.is_discarded())
        return std::unexpected(std::string("not JSON"));
    if (!root.is_object())
        return std::unexpected(std::string("not a JSON object"));
    std::string error;
    Reader r(error);
    FrameManifest m;
    readTop(r, root, m);
    // Arrays are read after the top-level objects, so a fault in source or settings is reported
    // before one in frames.
    if (const Json* frames = r.array(root, "frames", "")) {
        for (const Json& frame : *frames)
            m.frames.push_back(readFrame(r, frame));
    }
    if (const Json* warnings = r.array(root, "warnings", "")) {
        for (const Json& warning : *warnings) {
            // Each warning is wrapped as the value of a "warning" key so that enumeration, which
            // reads a keyed member, can parse a bare array element. Errors therefore read
            // "warnings[].warning" followed by the problem.
            const Json wrapper = Json::object({{"warning", warning}});
            m.warnings.push_back(
                r.enumeration<FrameWarning>(wrapper, "warning", "warnings[]", frameWarningFromRawValue));
        }
    }
    // The last argument makes contactSheets optional. When the array is present, even if empty,
    // the optional is engaged so that the value round-trips.
    if (const Json* sheets = r.array(root, "contactSheets", "", true)) {
        m.contactSheets.emplace();
        for (const Json& sheet : *sheets)
            m.contactSheets->push_back(readSheet(r, sheet));
    }
    // Every read above ran even after a problem, filling in defaults; this single check discards
    // that partial manifest.
    if (!r.ok())
        return std::unexpected(error);
    return m;
}

Json toJson(const FrameManifest::Summary& s)
{
    return Json{{"candidates", s.candidates}, {"kept", s.kept}, {"prunedByBudget", s.prunedByBudget}};
}

Json toJson(const FrameManifest::Sheet& sheet)
{
    return Json{{"file", sheet.file}, {"firstFrame", sheet.firstFrame}, {"lastFrame", sheet.lastFrame}};
}

Json toJson(const std::vector<FrameWarning>& warnings)
{
    Json json = Json::array();
    for (FrameWarning warning : warnings)
        json.push_back(rawValue(warning));
    return json;
}

std::string dumpFrameJson(const Json& json, int indent)
{
    // The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing. An indent of 2
    // pretty-prints, and -1 gives one line.
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

} // namespace kestrova::engine
