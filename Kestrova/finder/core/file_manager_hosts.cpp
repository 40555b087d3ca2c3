/*
 * Maps each bundled action onto the switch that Nautilus, Nemo or Dolphin keeps for it. Writing
 * looks up each grant key among the tree's discovered actions, checks the action's id and name,
 * and writes a descriptor to every installed host. Reading consults only the primary host. There,
 * a state comes from the descriptor's presence, type and mode, its Active key, Nemo's gsettings
 * disabled list, or the [Show] section of Dolphin's kservicemenurc. The object holds only the
 * injected environment, install root and tool runner; everything else is read again on each call.
 */
#include "Kestrova/finder/core/file_manager_hosts.h"

#include "Kestrova/finder/core/bundled_actions.h"
#include "Kestrova/finder/core/quick_actions_texts.h"

#include "intake_handoff/install_root.h"
#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/make_folders.h"
#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/program_lookup.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kestrova::app {

namespace {

// The gsettings schema and key of Nemo's list of disabled action file names, which are compared
// against nemoActionName values.
constexpr std::string_view kNemoSchema = "org.nemo.plugins";
constexpr std::string_view kNemoDisabledKey = "disabled-actions";
// Byte limit (1 MiB) passed to every read of a descriptor or config file.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

std::string_view programName(FileManagerHost host)
{
    switch (host) {
    case FileManagerHost::nautilus: return "nautilus";
    case FileManagerHost::nemo: return "nemo";
    case FileManagerHost::dolphin: return "dolphin";
    }
    return "";
}

// Walks the colon-separated list in order, and the first recognised entry wins: "X-Cinnamon:GNOME"
// gives nemo. Only whole entries match, so "GNOME-Classic" matches nothing, and an empty entry
// from "::" is simply passed over.
std::optional<FileManagerHost> desktopHost(std::string_view desktops)
{
    while (!desktops.empty()) {
        const auto colon = desktops.find(':');
        const auto name = desktops.substr(0, colon);
        if (name == "GNOME")
            return FileManagerHost::nautilus;
        if (name == "X-Cinnamon")
            return FileManagerHost::nemo;
        if (name == "KDE")
            return FileManagerHost::dolphin;
        // The last entry has no colon: find returned npos, substr took the rest, and the walk
        // ends.
        if (colon == std::string_view::npos)
            break;
        desktops.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Texts that go into descriptors: no control characters, so no line can be injected.
bool isPlainLine(std::string_view text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        // Rejects C0 controls (including tab, CR and newline) and DEL; bytes of 0x80 and up pass,
        // so UTF-8 names are allowed.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// Identifiers are plain: letters, digits, '.', '-', '_'.
bool isPlainIdentifier(std::string_view id)
{
    // write() requires this of every id, because ids go unquoted into Exec lines and scripts after
    // --action-id.
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '_';
    });
}

// A key-file string value: backslashes doubled.
std::string keyFileValue(std::string_view text)
{
    // Only backslashes need escaping, since callers have already rejected control characters
    // through isPlainLine.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// One quoted Exec argument of a desktop entry: "…" with " ` $ \ escaped, % doubled.
std::string desktopExecArgument(std::string_view text)
{
    // Example: /opt/a$b becomes "/opt/a\$b", and 50% becomes "50%%", because a single % would
    // start a field code in Exec.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path)
{
    // Every failure of readRegularFile reads as absent, whatever its cause.
    auto text = base::readRegularFile(AT_FDCWD, path.string(), kMaxConfigBytes);
    return text ? std::optional(std::move(*text)) : std::nullopt;
}

std::string_view trimmed(std::string_view text)
{
    // Trimming CR as well as blanks lets INI files with CRLF endings compare equal. Newlines never
    // reach here because splitLines has already removed them.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    // Empty text gives no lines, and a final newline adds no empty line: "a\nb\n" gives {"a","b"},
    // while "a\n\nb" gives {"a","","b"}.
    while (!text.empty()) {
        const auto newline = text.find('\n');
        lines.emplace_back(text.substr(0, newline));
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

// The value of `key` in `[section]` of an INI text; absent when not there.
std::optional<std::string> iniValue(std::string_view text, std::string_view section, std::string_view key)
{
    bool inSection = false;
    for (const auto& line : splitLines(text)) {
        auto t = trimmed(line);
        if (t.starts_with('[')) {
            // Every header line switches the state, so a key is found only between "[section]"
            // (exact after trimming) and the next header. Lines before any header are never in the
            // section.
            inSection = t == "[" + std::string(section) + "]";
            continue;
        }
        const auto equals = t.find('=');
        // The first matching key wins, and both sides are trimmed: "Active = false" yields
        // "false".
        if (inSection && equals != std::string_view::npos && trimmed(t.substr(0, equals)) == key)
            return std::string(trimmed(t.substr(equals + 1)));
    }
    return std::nullopt;
}

// The text with `key` of `[section]` set to `value`; every other line kept as it was.
std::string withIniValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value)
{
    auto lines = splitLines(text);
    const std::string header = "[" + std::string(section) + "]";
    const std::string entry = std::string(key) + "=" + std::string(value);
    // Only the first header with this name is edited; a repeated section later in the text is left
    // alone.
    auto sectionAt = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return trimmed(l) == header; });
    if (sectionAt == lines.end()) {
        // A missing section is appended at the end, after one blank separator line unless the text
        // is empty or already ends in a blank line.
        if (!lines.empty() && !trimmed(lines.back()).empty())
            lines.emplace_back();
        lines.push_back(header);
        lines.push_back(entry);
    } else {
        auto insertAt = sectionAt + 1;
        bool replaced = false;
        for (auto it = sectionAt + 1; it != lines.end(); ++it) {
            auto t = trimmed(*it);
            if (t.starts_with('['))
                break;
            const auto equals = t.find('=');
            // An existing key line within the section is replaced in place; any other line of the
            // section keeps its text.
            if (equals != std::string_view::npos && trimmed(t.substr(0, equals)) == key) {
                *it = entry;
                replaced = true;
                break;
            }
            // A new entry goes after the last non-empty line of the section. For
            // "[Show]\na=true\n\n[X]", setting b inserts "b=true" after a=true, so the blank line
            // stays before [X].
            if (!t.empty())
                insertAt = it + 1;
        }
        if (!replaced)
            lines.insert(insertAt, entry);
    }
    std::string out;
    // Every line gets a newline, so the result always ends in one, even when the input did not.
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

// gsettings' text of a string array: ['a', "b"] or @as []. Absent when it is anything else.
std::optional<std::vector<std::string>> parseStringArray(std::string_view text)
{
    // gsettings output ends in a newline, which trimmed does not strip, hence the trim, newline
    // removal and second trim.
    text = trimmed(text);
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    text = trimmed(text);
    // "@as []" is the empty typed array: after the prefix and brackets are removed, nothing is
    // left, and the result is an empty list, not absent.
    if (text.starts_with("@as"))
        text = trimmed(text.substr(3));
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::vector<std::string> items;
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && text[i] == ' ')
            ++i;
    };
    skipSpace();
    while (i < text.size()) {
        const char quote = text[i];
        // Each item must start with a single or double quote; a bare word such as [a] makes the
        // whole text unreadable.
        if (quote != '\'' && quote != '"')
            return std::nullopt;
        ++i;
        std::string item;
        bool closed = false;
        while (i < text.size()) {
            char c = text[i++];
            // A backslash takes the next character literally: 'it\'s' gives it's.
            if (c == '\\' && i < text.size()) {
                item += text[i++];
            } else if (c == quote) {
                closed = true;
                break;
            } else {
                item += c;
            }
        }
        if (!closed)
            return std::nullopt;
        items.push_back(std::move(item));
        skipSpace();
        if (i < text.size()) {
            if (text[i] != ',')
                return std::nullopt;
            ++i;
            skipSpace();
        }
    }
    return items;
}

// Writes the form parseStringArray reads back: {"it's"} becomes ['it\'s'], and an empty list
// becomes [].
std::string formatStringArray(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += '\'';
        for (char c : items[i]) {
            if (c == '\\' || c == '\'')
                out += '\\';
            out += c;
        }
        out += '\'';
    }
    out += ']';
    return out;
}

std::string nautilusScript(const std::filesystem::path& helper, const std::string& id)
{
    // Both the helper path and the id are single-quoted for sh. "$@" passes the selected files
    // through unchanged, after "--".
    return "#!/bin/sh\nexec " + shellSingleQuoted(helper.string()) + " --action-id " + shellSingleQuoted(id)
        + " -- \"$@\"\n";
}

// The same file name is what Nemo's disabled list is searched for in stateWith and writeNemo.
std::string nemoActionName(const DiscoveredAction& action)
{
    return "kestrova-" + actionShortName(action.id) + ".nemo_action";
}

std::string dolphinActionName(const DiscoveredAction& action)
{
    return "kestrova-" + actionShortName(action.id);
}

std::string nemoAction(const std::filesystem::path& helper, const DiscoveredAction& action, bool on)
{
    // The Active key carries the switch, so turning an action off rewrites the file with
    // Active=false. The helper path is shell-quoted first and key-file escaped second. %F is the
    // field code for the selected files.
    return "[Nemo Action]\nActive=" + std::string(on ? "true" : "false") + "\nName=" + keyFileValue(action.name)
        + "\nComment=Kestrova Quick Action\nExec=" + keyFileValue(shellSingleQuoted(helper.string()))
        + " --action-id " + action.id + " -- %F\nIcon-Name=com.kestrova.app\nSelection=notnone\nExtensions=any;\n";
}

// Type=Application (hidden) rather than Service, so that the file validates as a desktop entry.
std::string dolphinServiceMenu(const std::filesystem::path& helper, const DiscoveredAction& action)
{
    const auto name = dolphinActionName(action);
    const auto exec = keyFileValue(desktopExecArgument(helper.string())) + " --action-id " + action.id + " -- %F\n";
    // The same Exec text serves the main entry and the [Desktop Action] group, and the action name
    // is both the Actions= value and the group name. The content does not depend on the switch,
    // which lives in kservicemenurc.
    return "[Desktop Entry]\nType=Application\nName=Kestrova\nNoDisplay=true\n"
           "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\nMimeType=application/octet-stream;\nActions="
        + name + ";\nX-KDE-Submenu=Kestrova\nExec=" + exec + "\n[Desktop Action " + name
        + "]\nName=" + keyFileValue(action.name) + "\nIcon=com.kestrova.app\nExec=" + exec;
}

// A descriptor's folder, made on demand (0700 for what we create).
std::optional<base::UniqueFd> openFolder(const std::filesystem::path& folder, bool create)
{
    // The folder is created only when turning on. When turning off, callers have already seen a
    // file inside it.
    if (create && !base::makeFolders(folder))
        return std::nullopt;
    auto dir = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!dir)
        return std::nullopt;
    return std::move(*dir);
}

// Written files keep exactly the mode chosen for them: a script's executable bit is its switch.
base::AtomicWriteOptions exactly(mode_t mode)
{
    return {.mode = mode, .exactMode = true};
}

// The kind of entry at a name: absent, a regular file (with its mode), or something else.
struct Entry {
    bool exists = false;
    bool regular = false;
    mode_t mode = 0;
};

Entry entryAt(const std::filesystem::path& path)
{
    // AT_SYMLINK_NOFOLLOW makes a symlink at the name count as existing but not regular, so it
    // reads as disabled instead of being followed.
    auto st = base::statAt(AT_FDCWD, path.string(), AT_SYMLINK_NOFOLLOW);
    // Any stat failure, not only a missing name, reads as absent.
    if (!st)
        return {};
    return {true, S_ISREG(st->st_mode), st->st_mode};
}

} // namespace

HostEnvironment HostEnvironment::fromProcess()
{
    HostEnvironment environment;
    std::string home;
    // Home comes from the password entry of the effective user, not from $HOME.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        home = entry->pw_dir;
    auto absoluteVariable = [](const char* name) -> std::optional<std::filesystem::path> {
        const char* value = std::getenv(name);
        // Only absolute values count: XDG_DATA_HOME=data falls back to <home>/.local/share.
        if (value && value[0] == '/')
            return std::filesystem::path(value);
        return std::nullopt;
    };
    environment.dataHome = absoluteVariable("XDG_DATA_HOME").value_or(std::filesystem::path(home) / ".local/share");
    environment.configHome = absoluteVariable("XDG_CONFIG_HOME").value_or(std::filesystem::path(home) / ".config");
    // If the variable is unset, the desktop stays empty, which desktopHost matches to no host.
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP"))
        environment.currentDesktop = desktop;
    environment.searchPath = base::processSearchPath();
    return environment;
}

std::vector<FileManagerHost> installedHosts(const HostEnvironment& environment)
{
    // A desktop that names its file manager may still lack it: only a program found counts.
    std::vector<FileManagerHost> hosts;
    // This order is the fallback order of primaryHost and the order in which write() visits hosts.
    for (auto host : {FileManagerHost::nautilus, FileManagerHost::nemo, FileManagerHost::dolphin}) {
        if (base::findProgram(programName(host), environment.searchPath))
            hosts.push_back(host);
    }
    return hosts;
}

std::optional<FileManagerHost> primaryHost(const HostEnvironment& environment)
{
    const auto hosts = installedHosts(environment);
    // On KDE with dolphin and nautilus installed, the result is dolphin. On KDE with only
    // nautilus, the desktop's host is not installed, so the first installed host, nautilus, is
    // used.
    if (auto own = desktopHost(environment.currentDesktop); own && std::ranges::find(hosts, *own) != hosts.end())
        return own;
    if (hosts.empty())
        return std::nullopt;
    return hosts.front();
}

std::filesystem::path hostActionsFolder(const HostEnvironment& environment, FileManagerHost host)
{
    switch (host) {
    case FileManagerHost::nautilus: return environment.dataHome / "nautilus/scripts/Kestrova";
    case FileManagerHost::nemo: return environment.dataHome / "nemo/actions";
    case FileManagerHost::dolphin: return environment.dataHome / "kio/servicemenus";
    }
    // Reached only for a value outside the enum.
    return environment.dataHome;
}

std::string_view hostPlaceText(std::optional<FileManagerHost> host)
{
    if (!host)
        return kUnknownHostPlace;
    switch (*host) {
    case FileManagerHost::nautilus: return kFilesHostPlace;
    case FileManagerHost::nemo: return kNemoHostPlace;
    case FileManagerHost::dolphin: return kDolphinHostPlace;
    }
    return kUnknownHostPlace;
}

// Example: it's becomes 'it'\''s'. The quote is closed, an escaped quote is added, and the quote
// is reopened.
std::string shellSingleQuoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

FileManagerHosts::FileManagerHosts(HostEnvironment environment, std::filesystem::path root, ToolRunner tools)
    : m_environment(std::move(environment)), m_root(std::move(root)), m_tools(std::move(tools))
{
}

// An action with no descriptor at the primary host is left out of the map, not mapped to false.
std::map<std::string, bool> FileManagerHosts::read()
{
    std::map<std::string, bool> grants;
    const auto host = primaryHost(m_environment);
    if (!host)
        return grants;
    // Nemo's disabled list once for the whole read, not once per action.
    const DisabledList disabled = *host == FileManagerHost::nemo ? nemoDisabledActions() : std::nullopt;
    for (const auto& action : discoverBundledActions(m_root)) {
        const auto value = stateWith(*host, action, disabled);
        if (value != FinderActiveState::absent)
            grants[grantKey(action.id)] = value == FinderActiveState::active;
    }
    return grants;
}

FinderActiveState FileManagerHosts::state(FileManagerHost host, const DiscoveredAction& action)
{
    // A single query fetches the Nemo list itself; read() fetches it once and shares it through
    // stateWith.
    return stateWith(host, action, host == FileManagerHost::nemo ? nemoDisabledActions() : std::nullopt);
}

FinderActiveState FileManagerHosts::stateWith(FileManagerHost host, const DiscoveredAction& action,
                                              const DisabledList& nemoDisabled)
{
    const auto folder = hostActionsFolder(m_environment, host);
    switch (host) {
    case FileManagerHost::nautilus: {
        // The script's file name is the display name itself, so a name with '/' or control
        // characters cannot be present and reads as absent.
        if (!isPlainLine(action.name) || action.name.find('/') != std::string::npos)
            return FinderActiveState::absent;
        const auto entry = entryAt(folder / action.name);
        if (!entry.exists)
            return FinderActiveState::absent;
        // Only a regular file with the owner's execute bit is active. Mode 0600, or a directory at
        // the name, reads as disabled.
        return entry.regular && (entry.mode & S_IXUSR) ? FinderActiveState::active : FinderActiveState::disabled;
    }
    case FileManagerHost::nemo: {
        const auto name = nemoActionName(action);
        const auto entry = entryAt(folder / name);
        if (!entry.exists)
            return FinderActiveState::absent;
        // A descriptor that exists but cannot be read as a small regular file reads as disabled.
        auto text = entry.regular ? readSmallFile(folder / name) : std::nullopt;
        if (!text)
            return FinderActiveState::disabled;
        if (auto active = iniValue(*text, "Nemo Action", "Active"); active && *active == "false")
            return FinderActiveState::disabled;
        if (nemoDisabled && std::find(nemoDisabled->begin(), nemoDisabled->end(), name) != nemoDisabled->end())
            return FinderActiveState::disabled;
        // A missing Active key, or no readable gsettings list, leaves the action active.
        return FinderActiveState::active;
    }
    case FileManagerHost::dolphin: {
        const auto entry = entryAt(folder / (dolphinActionName(action) + ".desktop"));
        if (!entry.exists)
            return FinderActiveState::absent;
        if (!entry.regular)
            return FinderActiveState::disabled;
        auto rc = readSmallFile(m_environment.configHome / "kservicemenurc");
        if (rc) {
            // Only an explicit "false" under [Show] turns the action off. A missing or unreadable
            // kservicemenurc leaves it active.
            if (auto shown = iniValue(*rc, "Show", dolphinActionName(action)); shown && *shown == "false")
                return FinderActiveState::disabled;
        }
        return FinderActiveState::active;
    }
    }
    return FinderActiveState::absent;
}

bool FileManagerHosts::write(const std::map<std::string, bool>& grants)
{
    const auto hosts = installedHosts(m_environment);
    // With no host installed, nothing can hold a switch, so the write fails.
    if (hosts.empty())
        return false;
    const auto actions = discoverBundledActions(m_root);
    bool ok = true;
    for (const auto& [key, on] : grants) {
        auto action = std::find_if(actions.begin(), actions.end(),
                                   [&](const DiscoveredAction& a) { return grantKey(a.id) == key; });
        // A key that matches no discovered action, or an action with an unusable id or name, marks
        // the whole write as failed, but the other keys are still written.
        if (action == actions.end() || !isPlainIdentifier(action->id) || !isPlainLine(action->name)) {
            ok = false;
            continue;
        }
        for (auto host : hosts)
            ok = writeOne(host, *action, on) && ok;
    }
    return ok;
}

bool FileManagerHosts::writeOne(FileManagerHost host, const DiscoveredAction& action, bool on)
{
    switch (host) {
    case FileManagerHost::nautilus: return writeNautilus(action, on);
    case FileManagerHost::nemo: return writeNemo(action, on);
    case FileManagerHost::dolphin: return writeDolphin(action, on);
    }
    return false;
}

bool FileManagerHosts::writeNautilus(const DiscoveredAction& action, bool on)
{
    // The display name is used directly as the file name, so '/' and any leading dot (which also
    // covers "." and "..") are refused.
    if (action.name.find('/') != std::string::npos || action.name == "." || action.name == ".."
        || action.name.starts_with('.'))
        return false;
    const auto folder = hostActionsFolder(m_environment, FileManagerHost::nautilus);
    // Turning off a missing script succeeds without creating one, so a descriptor the user deleted
    // stays deleted.
    if (!on && !entryAt(folder / action.name).exists)
        return true;
    auto dir = openFolder(folder, on);
    if (!dir)
        return false;
    const auto script = nautilusScript(handoff::actionHelperPath(m_root), action.id);
    // Both switches write the same script; only the mode differs, 0700 on and 0600 off, and
    // stateWith reads the owner's execute bit.
    return base::writeFileAtomically(dir->get(), action.name, script, exactly(on ? 0700 : 0600)).has_value();
}

bool FileManagerHosts::writeNemo(const DiscoveredAction& action, bool on)
{
    const auto helper = handoff::actionHelperPath(m_root).string();
    // Control characters are refused here too, because the path goes into a key-file line.
    if (helper.find('%') != std::string::npos || !isPlainLine(helper))
        return false; // Nemo would read it as a field code
    const auto folder = hostActionsFolder(m_environment, FileManagerHost::nemo);
    const auto name = nemoActionName(action);
    if (!on && !entryAt(folder / name).exists)
        return true;
    auto dir = openFolder(folder, on);
    if (!dir)
        return false;
    // The file is written 0600 in both cases, because its Active key carries the switch.
    if (!base::writeFileAtomically(dir->get(), name, nemoAction(helper, action, on), exactly(0600)))
        return false;
    // Turning off needs only Active=false; Nemo's disabled list is not touched.
    if (!on)
        return true;
    auto disabled = nemoDisabledActions();
    // If the list cannot be read, turning on counts as done.
    if (!disabled)
        return true; // no Nemo settings to consult: the file alone decides
    if (std::find(disabled->begin(), disabled->end(), name) == disabled->end())
        return true;
    // Removes every occurrence of the name, then stores the rest of the list through gsettings
    // set.
    std::erase(*disabled, name);
    auto gsettings = base::findProgram("gsettings", m_environment.searchPath);
    if (!gsettings)
        return false;
    auto run = m_tools(*gsettings, {"set", std::string(kNemoSchema), std::string(kNemoDisabledKey),
                                    formatStringArray(*disabled)});
    return run && run->exitCode == 0;
}

bool FileManagerHosts::writeDolphin(const DiscoveredAction& action, bool on)
{
    const auto helper = handoff::actionHelperPath(m_root).string();
    // The helper path goes into Exec inside quotes, so only control characters must be refused.
    if (!isPlainLine(helper))
        return false;
    const auto folder = hostActionsFolder(m_environment, FileManagerHost::dolphin);
    const auto name = dolphinActionName(action) + ".desktop";
    if (!on && !entryAt(folder / name).exists)
        return true;
    auto dir = openFolder(folder, on);
    if (!dir)
        return false;
    // The menu is written 0700 in both cases; the switch is the [Show] key handled below.
    if (!base::writeFileAtomically(dir->get(), name, dolphinServiceMenu(helper, action), exactly(0700)))
        return false;
    // The [Show] switch lives in kservicemenurc beside the user's other choices.
    const auto rcPath = m_environment.configHome / "kservicemenurc";
    const auto rcEntry = entryAt(rcPath);
    std::string rc;
    if (rcEntry.exists) {
        auto text = readSmallFile(rcPath);
        // An existing kservicemenurc that cannot be read fails the write rather than being
        // replaced, which would lose the user's other entries.
        if (!text)
            return false;
        rc = std::move(*text);
    }
    const auto current = iniValue(rc, "Show", dolphinActionName(action));
    // On with no key, or any value except "false", already reads as active, and off with "false"
    // already reads as disabled, so the file is left alone in both cases.
    if (on && (!current || *current != "false"))
        return true;
    if (!on && current && *current == "false")
        return true;
    // The config folder is created if needed, since kservicemenurc may be the first file in it.
    auto configDir = openFolder(m_environment.configHome, true);
    if (!configDir)
        return false;
    // An existing file keeps its permission bits (07777 drops the file-type bits); a new one gets
    // 0600.
    const mode_t mode = rcEntry.exists ? (rcEntry.mode & 07777) : 0600;
    return base::writeFileAtomically(configDir->get(), "kservicemenurc",
                                         withIniValue(rc, "Show", dolphinActionName(action), on ? "true" : "false"),
                                         exactly(mode))
        .has_value();
}

// Absent when gsettings is not found, fails to run, exits non-zero, or prints something
// parseStringArray rejects; callers then treat Nemo as having no disabled list.
std::optional<std::vector<std::string>> FileManagerHosts::nemoDisabledActions()
{
    auto gsettings = base::findProgram("gsettings", m_environment.searchPath);
    if (!gsettings)
        return std::nullopt;
    auto run = m_tools(*gsettings, {"get", std::string(kNemoSchema), std::string(kNemoDisabledKey)});
    if (!run || run->exitCode != 0)
        return std::nullopt;
    return parseStringArray(run->output);
}

bool FileManagerHosts::quitPrimary()
{
    const auto host = primaryHost(m_environment);
    // Dolphin is never asked to quit, and this returns false for it.
    if (!host || *host == FileManagerHost::dolphin)
        return false;
    auto program = base::findProgram(programName(*host), m_environment.searchPath);
    if (!program)
        return false;
    auto run = m_tools(*program, {"--quit"});
    // True only when "<program> --quit" ran through the tool runner and exited with 0.
    return run && run->exitCode == 0;
}

} // namespace kestrova::app
