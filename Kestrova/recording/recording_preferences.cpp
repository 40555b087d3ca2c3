/*
 * Holds the recording settings, turns them into a JSON object stored as bytes under
 * kRecordingPreferencesKey and back, and keeps each numeric field to a fixed allowed set. load
 * reads the stored bytes, decodes them strictly with typed member helpers and then normalizes, so
 * ranges are enforced only after decoding. store encodes without normalizing. Each decode either
 * yields every required field or fails whole. defaultDestination falls back to the folder from
 * recording_folders.
 */
#include "Kestrova/recording/recording_preferences.h"

#include "Kestrova/recording/recording_folders.h"
#include "kestrova_base/json/bounded_json.h"
#include "presets_model/preferences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrova::app {

namespace {
// These are the allowed values. normalize and the isAllowed tests use these sets, and
// recordingOutputSize accepts only the maximum dimensions listed here.
constexpr std::array<std::int64_t, 4> kCountdowns = {0, 3, 5, 10};
constexpr std::array<std::int64_t, 2> kFrameRates = {30, 60};
constexpr std::array<std::int64_t, 3> kMaximumDimensions = {1920, 2560, 3840};

template <std::size_t N>
bool contains(const std::array<std::int64_t, N>& values, std::int64_t value)
{
    return std::ranges::find(values, value) != values.end();
}

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    // The pointer points into `object` and is valid only while `object` lives; it is nullptr when
    // the key is absent.
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<bool> boolMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    // A value of another JSON type, such as 1 or "true", gives nullopt rather than being
    // converted.
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// A JSON number whose value is a whole number within 64 bits: 3 and 3.0 read as 3, while
// 3.5 or a number out of range is another type.
std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    if (!value)
        return std::nullopt;
    // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
    // values, and get<int64_t> would wrap a value above INT64_MAX.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::trunc(number) != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // Strings, booleans, null, arrays and objects are not integers.
    return std::nullopt;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}
} // namespace

bool isAllowedCountdown(std::int64_t seconds)
{
    return contains(kCountdowns, seconds);
}

bool isAllowedFramesPerSecond(std::int64_t framesPerSecond)
{
    return contains(kFrameRates, framesPerSecond);
}

bool isAllowedMaximumDimension(std::int64_t pixels)
{
    return contains(kMaximumDimensions, pixels);
}

void RecordingPreferences::normalize()
{
    const RecordingPreferences defaults;
    // Example: countdown 7 becomes 3 and framesPerSecond 24 becomes 30; allowed values are left
    // untouched.
    if (!isAllowedCountdown(countdown))
        countdown = defaults.countdown;
    if (!isAllowedFramesPerSecond(framesPerSecond))
        framesPerSecond = defaults.framesPerSecond;
    if (!isAllowedMaximumDimension(maximumDimension))
        maximumDimension = defaults.maximumDimension;
    if (microphoneID && microphoneID->empty())
        microphoneID.reset();
    // A path such as "~/Videos" or "Videos" does not start with '/', so it is cleared and the
    // default folder applies.
    if (!destinationPath.empty() && !destinationPath.starts_with('/'))
        destinationPath.clear();
}

std::string RecordingPreferences::encodeJSON() const
{
    // ordered_json keeps insertion order, so the keys always come out in this order.
    nlohmann::ordered_json object;
    object["layout"] = std::string(rawValue(layout));
    object["systemAudio"] = systemAudio;
    if (microphoneID)
        object["microphoneID"] = *microphoneID;
    object["showsCursor"] = showsCursor;
    object["showsClicks"] = showsClicks;
    object["countdown"] = countdown;
    object["framesPerSecond"] = framesPerSecond;
    object["maximumDimension"] = maximumDimension;
    object["destinationPath"] = destinationPath;
    // Replacing keeps a microphone or folder name with broken UTF-8 storable.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<RecordingPreferences> RecordingPreferences::decodeJSON(std::string_view text)
{
    // Only a parsed top-level object is accepted; an array or a number fails here.
    const std::optional<nlohmann::json> parsed = base::parseBoundedJson(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const nlohmann::json& object = *parsed;

    RecordingPreferences result;
    const std::optional<std::string> layoutText = stringMember(object, "layout");
    // A layout string that names no layout reads as missing, and so the decode fails.
    const std::optional<RecordingToolbarLayout> layout =
        layoutText ? recordingToolbarLayoutFromRaw(*layoutText) : std::nullopt;
    const auto systemAudio = boolMember(object, "systemAudio");
    const auto showsCursor = boolMember(object, "showsCursor");
    const auto showsClicks = boolMember(object, "showsClicks");
    const auto countdown = integerMember(object, "countdown");
    const auto framesPerSecond = integerMember(object, "framesPerSecond");
    const auto maximumDimension = integerMember(object, "maximumDimension");
    const auto destinationPath = stringMember(object, "destinationPath");
    // Values are not range-checked here, and extra keys are ignored; load normalizes afterwards.
    if (!layout || !systemAudio || !showsCursor || !showsClicks || !countdown || !framesPerSecond
        || !maximumDimension || !destinationPath)
        return std::nullopt;

    // The one optional key: absent or null means no microphone; any other non-text fails.
    if (const nlohmann::json* microphone = member(object, "microphoneID"); microphone && !microphone->is_null()) {
        if (!microphone->is_string())
            return std::nullopt;
        // An empty string is kept here; normalize later turns it into no microphone.
        result.microphoneID = microphone->get<std::string>();
    }
    result.layout = *layout;
    result.systemAudio = *systemAudio;
    result.showsCursor = *showsCursor;
    result.showsClicks = *showsClicks;
    result.countdown = *countdown;
    result.framesPerSecond = *framesPerSecond;
    result.maximumDimension = *maximumDimension;
    result.destinationPath = *destinationPath;
    return result;
}

RecordingPreferences RecordingPreferences::load(const presets::PreferenceSource& store)
{
    const std::optional<presets::PreferenceValue::Data> data = store.dataValue(kRecordingPreferencesKey);
    if (!data)
        return {};
    // The bytes are viewed as characters without copying. The view lasts only as long as `data`,
    // which outlives the decodeJSON call.
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    std::optional<RecordingPreferences> decoded = decodeJSON(text);
    if (!decoded)
        return {};
    // Fixes out-of-range numbers and a relative destination. A stored countdown of 7 therefore
    // loads as 3 while the stored entry still says 7.
    decoded->normalize();
    return *decoded;
}

void RecordingPreferences::store(presets::Preferences& store) const
{
    const std::string text = encodeJSON();
    // The encoded text goes in as raw bytes, the form that load reads back.
    store.set(std::string(kRecordingPreferencesKey),
              presets::PreferenceValue(presets::PreferenceValue::Data(text.begin(), text.end())));
}

std::filesystem::path RecordingPreferences::defaultDestination(const base::UserFolders& folders) const
{
    // A non-empty path is used as it is; only normalize clears a relative one.
    if (!destinationPath.empty())
        return std::filesystem::path(destinationPath);
    return defaultRecordingsFolder(folders);
}

} // namespace kestrova::app
