/*
 * Reads an install tree's bundle descriptor and its action descriptors under share/kestrova. Each
 * JSON file is opened relative to an open folder descriptor, with a final link refused and the
 * size bounded. bundle.json is accepted only when its id matches the product's bundle identifier.
 * An action descriptor is accepted when it parses to an object with a non-empty text id. The
 * discovered actions are then sorted for display with a numeric, case-insensitive locale collator.
 */
#include "Kestrova/finder/action_catalog.h"

#include "converter_engine/platform/sys_file.h"
#include "presets_model/product_identity.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <fcntl.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kestrova::app {

namespace {

// Limits each descriptor to 64 KiB, checked on the stat size and while reading.
constexpr std::size_t kMaxDescriptorBytes = 64 * 1024;

// A small JSON object from a regular file; absent on any failure.
std::optional<nlohmann::json> readJsonObject(int dirFd, const std::string& name)
{
    // O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK keeps the open from
    // waiting on a FIFO, which the regular-file check below then rejects.
    auto fd = platform::openAt(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd)
        return std::nullopt;
    auto st = platform::fstatFd(fd->get());
    if (!st || !S_ISREG(st->st_mode) || static_cast<std::size_t>(st->st_size) > kMaxDescriptorBytes)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    // The loop reads until end of file, but stops asking for more once the text exceeds the limit,
    // in case the file grew after fstat.
    while (text.size() <= kMaxDescriptorBytes) {
        auto got = platform::readFd(fd->get(), buffer, sizeof buffer);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        text.append(buffer, *got);
    }
    // Exceptions are off, so malformed text yields a discarded value instead of throwing.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::optional<BundleInfo> BundleInfo::read(const std::filesystem::path& root)
{
    // Both the bundle's folder and its file must open; otherwise there is no bundle.
    auto dir = platform::openAt(AT_FDCWD, (root / "share/kestrova").string(), O_RDONLY | O_DIRECTORY);
    if (!dir)
        return std::nullopt;
    auto json = readJsonObject(dir->get(), "bundle.json");
    if (!json)
        return std::nullopt;
    auto id = textMember(*json, "id");
    if (!id || *id != presets::ProductIdentity::bundleIdentifier)
        return std::nullopt;
    // Version and build stay optional; a missing or non-text member is simply absent.
    return BundleInfo{*id, textMember(*json, "version"), textMember(*json, "build")};
}

std::string BundleInfo::versionText() const
{
    // For example, version "1.2" with no build gives "1.2 (?)".
    return version.value_or("?") + " (" + build.value_or("?") + ")";
}

std::filesystem::path actionsFolder(const std::filesystem::path& root)
{
    return root / "share/kestrova/actions";
}

std::filesystem::path actionHelperPath(const std::filesystem::path& root)
{
    return root / "libexec/kestrova/kestrova-action";
}

std::vector<DiscoveredAction> discoverBundledActions(const std::filesystem::path& root)
{
    std::vector<DiscoveredAction> actions;
    const auto folder = actionsFolder(root);
    auto dir = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!dir)
        return actions;
    auto names = platform::listDirectory(dir->get());
    if (!names)
        return actions;
    // Sorting the file names first means descriptors whose display names collate equal keep
    // file-name order through the stable sort below.
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
        // A file named just ".json" has no stem and is skipped.
        if (!name.ends_with(".json") || name.size() == 5)
            continue;
        auto json = readJsonObject(dir->get(), name);
        if (!json)
            continue;
        auto id = textMember(*json, "id");
        if (!id || id->empty())
            continue;
        DiscoveredAction action;
        action.id = *id;
        action.name = textMember(*json, "displayName").value_or(*id);
        action.actionKind = textMember(*json, "actionKind").value_or("");
        action.presetID = textMember(*json, "presetID").value_or("");
        // `url` is the descriptor file itself, and `root` is the tree it came from.
        action.url = folder / name;
        action.root = root;
        actions.push_back(std::move(action));
    }
    // The file manager's order: case-insensitive, embedded numbers by value. The C locale's
    // collator has no numeric mode, so it falls back to English rules.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // With numeric mode and case ignored, "action 2" sorts before "Action 10".
    std::stable_sort(actions.begin(), actions.end(), [&](const DiscoveredAction& a, const DiscoveredAction& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return actions;
}

} // namespace kestrova::app
