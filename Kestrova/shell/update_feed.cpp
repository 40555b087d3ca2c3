/*
 * Validates the update feed's JSON and compares release versions. parseUpdateFeed checks the
 * body's size, then that it is an object, then version, build and page in that order, and returns
 * the first failure as an UpdateError made by updateFeedError. parseDottedVersion serves both the
 * feed's version check and isNewerRelease. httpsPage is the one rule for page URLs, applied when
 * parsing, when deciding whether the feed starts, and again before a page is opened.
 */
#include "Kestrova/shell/update_feed.h"

#include "Kestrova/kit/cannot_open.h"
#include "Kestrova/kit/desktop_open.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/shell/update_texts.h"

#include "presets_model/product_identity.h"

#include "kestrova_base/json/bounded_json.h"
#include "kestrova_base/json/strict_json.h"

#include <nlohmann/json.hpp>


#include <algorithm>

namespace kestrova::app {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Callers pass only digits, at most 9 of them, so the largest value, 999999999, fits in 32 bits.
std::uint32_t digitsValue(std::string_view text)
{
    std::uint32_t value = 0;
    for (char c : text)
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return value;
}

// Printable ASCII without spaces: a build label is shown nowhere but the log.
bool isPlainLabel(std::string_view text)
{
    // At most 64 characters: "rc-7" passes, while "rc 7" fails on the space.
    return !text.empty() && text.size() <= 64
        && std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::optional<QUrl> httpsPage(const std::string& text)
{
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

UpdateError updateFeedError(UpdateFeedErrorCode code)
{
    std::string description;
    switch (code) {
    case UpdateFeedErrorCode::responseTooLarge:
        description = kUpdateFeedTooLargeText;
        break;
    case UpdateFeedErrorCode::notJSONObject:
        description = kUpdateFeedNotObjectText;
        break;
    case UpdateFeedErrorCode::invalidVersion:
        description = kUpdateFeedNoVersionText;
        break;
    case UpdateFeedErrorCode::invalidPage:
        description = kUpdateFeedNoPageText;
        break;
    case UpdateFeedErrorCode::invalidBuild:
        description = kUpdateFeedBadBuildText;
        break;
    }
    // The code is the enum's own value, converted to long.
    return {std::string(kUpdateFeedErrorDomain), static_cast<long>(code), std::move(description)};
}

std::expected<UpdateItem, UpdateError> parseUpdateFeed(std::string_view body)
{
    // Checked before parsing so that an oversized body is rejected without being parsed; the same
    // bound is also passed to the parser.
    if (body.size() > kMaxUpdateFeedBytes)
        return std::unexpected(updateFeedError(UpdateFeedErrorCode::responseTooLarge));
    // Parsing fails on invalid UTF-8 as well as on bad syntax.
    auto json = base::parseBoundedJson(body, {.maxBytes = kMaxUpdateFeedBytes, .maxDepth = 8})
                    .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (json.is_discarded() || !json.is_object())
        return std::unexpected(updateFeedError(UpdateFeedErrorCode::notJSONObject));
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::string> page;
    // A missing version fails the same way as a malformed one.
    if (!base::strict_json::readText(json, "version", version) || !version || !parseDottedVersion(*version))
        return std::unexpected(updateFeedError(UpdateFeedErrorCode::invalidVersion));
    // build is optional: absent passes, but a present value must be a plain label.
    if (!base::strict_json::readText(json, "build", build) || (build && !isPlainLabel(*build)))
        return std::unexpected(updateFeedError(UpdateFeedErrorCode::invalidBuild));
    std::optional<QUrl> pageUrl;
    // The assignment inside the condition keeps the parsed URL for the result.
    if (!base::strict_json::readText(json, "page", page) || !page || !(pageUrl = httpsPage(*page)))
        return std::unexpected(updateFeedError(UpdateFeedErrorCode::invalidPage));
    return UpdateItem{std::move(*version), std::move(build), std::move(*pageUrl)};
}

std::optional<std::vector<std::uint32_t>> parseDottedVersion(std::string_view text)
{
    std::vector<std::uint32_t> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        // run is the text from start up to the next dot, or to the end.
        std::string_view run = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty run rejects "1..2" and leading or trailing dots. Runs are limited to 9 digits,
        // and a ninth part is refused, so "1.2.3" gives {1, 2, 3} and "1.2." gives none.
        if (run.empty() || run.size() > 9 || !std::all_of(run.begin(), run.end(), isDigit) || parts.size() == 8)
            return std::nullopt;
        parts.push_back(digitsValue(run));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

bool isNewerRelease(const UpdateItem& offered, std::string_view currentVersion)
{
    auto offeredParts = parseDottedVersion(offered.displayVersion);
    auto currentParts = parseDottedVersion(currentVersion);
    // If either version does not parse, the offer is never treated as newer.
    if (!offeredParts || !currentParts)
        return false;
    // "1.2" and "1.2.0" are the same release.
    const std::size_t length = std::max(offeredParts->size(), currentParts->size());
    offeredParts->resize(length, 0);
    currentParts->resize(length, 0);
    // Vectors compare part by part, so "1.10" against "1.9" is {1,10} > {1,9}, which is true.
    return *offeredParts > *currentParts;
}

bool updateFeedShouldStart(std::string_view feedUrl, bool bundleHasProductIdentifier,
                           presets::InstallContext::InstallLocation location)
{
    // No feed without a product identifier, or when installed in the applications location.
    if (!bundleHasProductIdentifier || location == presets::InstallContext::InstallLocation::applications)
        return false;
    // The feed URL must pass the same https rule as a release page.
    return httpsPage(std::string(feedUrl)).has_value();
}

UpdateAvailableAlert updateAvailableAlert(const UpdateItem& offered, std::string_view currentVersion)
{
    return {
        QString::fromStdString(
            updateAvailableText(presets::ProductIdentity::productName, offered.displayVersion, currentVersion)),
        uiString(kOpenDownloadPageTitle),
        uiString(kNotNowTitle),
        offered.page,
    };
}

bool openUpdateDownloadPage(const QUrl& page, Alerts* alerts)
{
    // A page that fails the https rule returns false without anything being opened.
    if (!httpsPage(page.toString(QUrl::FullyEncoded).toStdString()))
        return false;
    // Opening is reported later through the callback, so true means the open was attempted; a
    // failure is told to alerts only when alerts is given.
    openWithDesktop(page, [alerts, page](bool opened) {
        if (!opened && alerts)
            tellCannotOpenPage(*alerts, nullptr, page);
    });
    return true;
}

} // namespace kestrova::app
