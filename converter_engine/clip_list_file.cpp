/*
 * Reads and writes clip lists, which are JSON documents holding a version, a stamp of the source
 * video (file name, byte size, modification time) and clips with upper-case UUID ids. Reading
 * loads the file under a size limit, decodes it field by field, checks version, count and distinct
 * ids, compares the stamp with a fresh stat of the source, then rebuilds each clip through
 * ClipSelection::make. Writing checks the target against the source, validates the clips, stamps
 * the source, encodes the document and writes it atomically.
 */
#include "converter_engine/clip_list_file.h"

#include "kestrova_base/text/message_table.h"
#include "kestrova_base/text/unicode_text.h"
#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/json/bounded_json.h"
#include "kestrova_base/json/strict_json.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace kestrova::engine::ClipListFile {

namespace {

using base::SysError;

// Each Invalid has one text here; message reads it and invalidFromMessage reverses it, so editing
// a text also changes which text is accepted back.
constexpr base::MessageText<Invalid> kInvalidTexts[] = {
    {Invalid::document, "Not a supported Kestrova clip list."},
    {Invalid::size, "Clip lists must be regular JSON files no larger than 1 MB."},
    {Invalid::source,
     "This clip list belongs to a different or changed source. Check its filename, size and modification time."},
    {Invalid::overwriteSource, "Choose a different file. A clip list cannot replace its source video."},
};


// The source's identity as a list records it.
struct Stamp {
    std::string name;
    std::int64_t bytes = 0;
    // Holds seconds since the epoch, with nanoseconds as the fraction. read compares it with ==,
    // so it matches only if the number survives the JSON write and read unchanged.
    double modified = 0;
};

struct Entry {
    std::string id; // upper case
    // Absent means an open bound: read passes an empty text for it, which ClipSelection::parseTime
    // treats as no bound.
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::string name;
};

struct Document {
    // Any integer is accepted here; read rejects every value other than kVersion.
    std::int64_t version = 0;
    Stamp source;
    std::vector<Entry> clips;
};

using StampError = std::variant<Invalid, SysError>;

double secondsSinceEpoch(const struct timespec& time)
{
    // For tv_sec 10 and tv_nsec 500000000, this gives 10.5.
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Always read afresh: stat follows links and caches nothing.
[[nodiscard]] std::expected<Stamp, StampError> stampOf(const std::filesystem::path& source)
{
    auto st = base::statAt(AT_FDCWD, source.string(), 0);
    if (!st)
        return std::unexpected(StampError(st.error()));
    // A directory or device at the source path counts as a changed source, not as a system error.
    if (!S_ISREG(st->st_mode))
        return std::unexpected(StampError(Invalid::source));
    // Only the final path component is recorded, so a source moved to another directory still
    // matches if it keeps its name, size and modification time.
    return Stamp{source.filename().string(), static_cast<std::int64_t>(st->st_size), secondsSinceEpoch(st->st_mtim)};
}

// Names are compared as Unicode texts: canonically equivalent spellings are equal. Bytes that
// are not UTF-8 (possible in Linux file names) compare as U+FFFD, as the writer stores them.
std::string canonicalName(std::string_view name)
{
    return base::unicode::canonicalComposition(base::decodeUtf8Lossy(name));
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The canonical 8-4-4-4-12 form in either case; returned in upper case.
std::optional<std::string> uuidText(std::string_view text)
{
    // 32 hex digits plus 4 dashes; any other length fails before the loop.
    if (text.size() != 36)
        return std::nullopt;
    std::string upper(text);
    for (std::size_t i = 0; i < upper.size(); ++i) {
        char& c = upper[i];
        // Positions 8, 13, 18 and 23 hold the dashes; every other position must be a hex digit,
        // and lower-case digits are raised.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        if (!isHexDigit(c))
            return std::nullopt;
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Only a to z change, so ids differing in letter case are written alike and counted as duplicates.
std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Field for field: required keys present (not null) with their types, start and end text or
// absent or null, unknown keys ignored.
std::optional<Document> decodeDocument(std::string_view bytes)
{
    using namespace base::strict_json;
    // A parse failure or a breach of the byte or depth limit becomes a discarded value, so the one
    // check below rejects all of these as well as a root that is not an object.
    auto root = base::parseBoundedJson(bytes, {.maxBytes = kMaximumBytes, .maxDepth = 16})
                    .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;

    Document document;
    std::optional<std::int64_t> version;
    if (!readInt(root, "version", version) || !version)
        return std::nullopt;
    document.version = *version;

    const auto* source = member(root, "source");
    if (!source || !source->is_object())
        return std::nullopt;
    std::optional<std::string> name;
    std::optional<std::int64_t> sourceBytes;
    std::optional<double> modified;
    if (!readText(*source, "name", name) || !readInt(*source, "bytes", sourceBytes)
        || !readNumber(*source, "modified", modified) || !name || !sourceBytes || !modified)
        return std::nullopt;
    document.source = Stamp{std::move(*name), *sourceBytes, *modified};

    const auto* clips = member(root, "clips");
    if (!clips || !clips->is_array())
        return std::nullopt;
    document.clips.reserve(clips->size());
    for (const auto& item : *clips) {
        // One malformed entry rejects the whole document rather than being skipped.
        if (!item.is_object())
            return std::nullopt;
        std::optional<std::string> id, start, end, clipName;
        if (!readText(item, "id", id) || !readText(item, "start", start) || !readText(item, "end", end)
            || !readText(item, "name", clipName) || !id || !clipName)
            return std::nullopt;
        // The id is stored in the upper-case form uuidText returns.
        auto uuid = uuidText(*id);
        if (!uuid)
            return std::nullopt;
        document.clips.push_back(Entry{std::move(*uuid), std::move(start), std::move(end), std::move(*clipName)});
    }
    return document;
}

bool countAllowed(std::size_t count)
{
    // Both read and write refuse an empty list and one longer than ClipSelection::maximumCount.
    return count >= 1 && count <= static_cast<std::size_t>(ClipSelection::maximumCount);
}

template <typename Items, typename IdOf>
bool idsDistinct(const Items& items, IdOf idOf)
{
    std::unordered_set<std::string> seen;
    for (const auto& item : items) {
        // Ids are upper-cased before insertion, so two spellings differing only in case collide;
        // the first repeat returns false.
        if (!seen.insert(upperAscii(idOf(item))).second)
            return false;
    }
    return true;
}

std::string encodeDocument(const Stamp& stamp, const std::vector<ClipSelection>& clips)
{
    // nlohmann::json keeps object keys sorted, which is the order the format writes.
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& clip : clips) {
        nlohmann::json entry = nlohmann::json::object();
        entry["id"] = upperAscii(clip.id);
        if (clip.trim.start)
            entry["start"] = *clip.trim.start;
        if (clip.trim.end)
            entry["end"] = *clip.trim.end;
        entry["name"] = clip.name;
        entries.push_back(std::move(entry));
    }
    nlohmann::json source = nlohmann::json::object();
    // Decoded lossily so the JSON text is valid UTF-8 even for a raw Linux file name.
    source["name"] = base::decodeUtf8Lossy(stamp.name);
    source["bytes"] = stamp.bytes;
    source["modified"] = stamp.modified;
    nlohmann::json root = nlohmann::json::object();
    root["version"] = kVersion;
    root["source"] = std::move(source);
    root["clips"] = std::move(entries);
    // Uses two-space indentation, keeps non-ASCII as UTF-8 rather than escaping it, replaces
    // invalid UTF-8 instead of throwing, and ends with a newline.
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Symbolic links resolved where the path exists, "." and ".." removed everywhere.
std::filesystem::path resolvedLocation(const std::filesystem::path& location)
{
    std::error_code error;
    // If canonicalisation fails, this falls back to an absolute, lexically normalised path, and to
    // the given path normalised if even that fails, so a comparison is always possible.
    auto resolved = std::filesystem::weakly_canonical(location, error);
    if (!error)
        return resolved;
    auto absolute = std::filesystem::absolute(location, error);
    return (error ? location : absolute).lexically_normal();
}

// Written atomically: a free name is claimed exclusively, a file found there is replaced in one
// step. The source itself (same device and inode) is never replaced.
[[nodiscard]] std::expected<void, WriteError> writeReplacing(const std::filesystem::path& target, std::string_view bytes,
                                               const std::filesystem::path& source)
{
    std::optional<struct stat> sourceStat;
    // If the source cannot be stat'ed, no inode is known and mayReplace allows any existing
    // target.
    if (auto st = base::statAt(AT_FDCWD, source.string(), 0))
        sourceStat = *st;
    bool wouldReplaceSource = false;
    base::AtomicWriteOptions options;
    options.mode = 0666; // a user's document: the umask decides
    options.temporaryPrefix = ".kestrova-clips-";
    options.mayReplace = [&](const struct stat& existing) {
        // Called with the stat of a file already at the target. The flag records why the write was
        // refused, so the failure is reported as overwriteSource instead of the system error.
        wouldReplaceSource = sourceStat && base::sameFile(existing, *sourceStat);
        return !wouldReplaceSource;
    };
    auto written = base::writeFileAtomically(target, bytes, options);
    if (written)
        return {};
    if (wouldReplaceSource)
        return std::unexpected(WriteError(Invalid::overwriteSource));
    return std::unexpected(WriteError(written.error()));
}

} // namespace

std::string_view message(Invalid invalid)
{
    return base::messageIn(kInvalidTexts, invalid);
}

std::optional<Invalid> invalidFromMessage(std::string_view text)
{
    return base::valueOfMessage(kInvalidTexts, text);
}

std::expected<std::vector<ClipSelection>, ReadError> read(const std::filesystem::path& list,
                                                          const std::filesystem::path& source)
{
    // A SysError is passed on; every other failure of this limited read is reported as size.
    auto bytes = base::readRegularFile(AT_FDCWD, list.string(), kMaximumBytes);
    if (!bytes) {
        if (const auto* error = std::get_if<SysError>(&bytes.error()))
            return std::unexpected(ReadError(*error));
        return std::unexpected(ReadError(Invalid::size));
    }

    auto document = decodeDocument(*bytes);
    // Checked in this order, each failing as document: decodable, version equal to kVersion, 1 to
    // maximumCount clips, no repeated id.
    if (!document || document->version != kVersion || !countAllowed(document->clips.size())
        || !idsDistinct(document->clips, [](const Entry& e) -> const std::string& { return e.id; }))
        return std::unexpected(ReadError(Invalid::document));

    auto stamp = stampOf(source);
    // A source that cannot be stat'ed or is not a regular file is reported as source, like a stamp
    // mismatch. Sizes and times must match exactly.
    if (!stamp || canonicalName(stamp->name) != canonicalName(document->source.name)
        || stamp->bytes != document->source.bytes || stamp->modified != document->source.modified)
        return std::unexpected(ReadError(Invalid::source));

    std::vector<ClipSelection> clips;
    clips.reserve(document->clips.size());
    for (auto& entry : document->clips) {
        // A missing bound becomes an empty text, which make reads as open; the first entry make
        // refuses ends the read with its error.
        auto clip = ClipSelection::make(std::move(entry.id), entry.start.value_or(std::string()),
                                        entry.end.value_or(std::string()), entry.name);
        if (!clip)
            return std::unexpected(ReadError(clip.error()));
        clips.push_back(std::move(*clip));
    }
    return clips;
}

std::expected<void, WriteError> write(const std::vector<ClipSelection>& clips, const std::filesystem::path& source,
                                      const std::filesystem::path& target)
{
    // This path check catches another spelling of the source path before any work is done;
    // writeReplacing later catches a hard link by comparing inodes.
    const auto resolvedTarget = resolvedLocation(target);
    if (resolvedTarget == resolvedLocation(source))
        return std::unexpected(WriteError(Invalid::overwriteSource));
    // NOTE: an id that is not a UUID would make a list that no reader accepts.
    if (!countAllowed(clips.size())
        || !idsDistinct(clips, [](const ClipSelection& c) -> const std::string& { return c.id; })
        || !std::ranges::all_of(clips, [](const ClipSelection& c) { return uuidText(c.id).has_value(); }))
        return std::unexpected(WriteError(Invalid::document));

    auto stamp = stampOf(source);
    if (!stamp)
        return std::unexpected(std::visit([](auto e) { return WriteError(std::move(e)); }, stamp.error()));

    std::string bytes = encodeDocument(*stamp, clips);
    // Checked after encoding, so no file is written that read would refuse for its size.
    if (bytes.size() > kMaximumBytes)
        return std::unexpected(WriteError(Invalid::size));
    return writeReplacing(resolvedTarget, bytes, source);
}

} // namespace kestrova::engine::ClipListFile
