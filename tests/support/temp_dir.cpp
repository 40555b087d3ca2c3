#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kestrova::test {

namespace {

// The engine only makes private folders under parents that no other user can write, all the way
// up to "/"; a checkout under /tmp would fail every such test for the wrong reason.
bool ancestorsSafe(std::filesystem::path folder)
{
    for (;;) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 022) != 0
            || (st.st_uid != 0 && st.st_uid != ::geteuid()))
            return false;
        if (folder == folder.root_path())
            return true;
        folder = folder.parent_path();
    }
}

// Root's base for folders other users must reach: /var/lib and its parents are root's, 0755.
constexpr const char* kRootBase = "/var/lib/kestrova-tests";

std::filesystem::path fallbackBase()
{
    if (::geteuid() == 0)
        return kRootBase; // 0755 so tests run as another user can still reach it
    const char* home = std::getenv("HOME");
    std::filesystem::path base = home && home[0] == '/' ? home : "/";
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && (!home || home[0] != '/'))
        base = pw->pw_dir;
    return base / ".cache" / "kestrova-tests";
}

const std::filesystem::path& testBase()
{
    static const std::filesystem::path base = [] {
        std::filesystem::path binary = std::filesystem::absolute(KESTROVA_TEST_BINARY_DIR);
        std::filesystem::path chosen = ancestorsSafe(binary) ? binary / "test-tmp" : fallbackBase();
        std::error_code ec;
        std::filesystem::create_directories(chosen, ec);
        ::chmod(chosen.c_str(), ::geteuid() == 0 ? 0755 : 0700);
        return chosen;
    }();
    return base;
}

// Why another user could not pass through `folder` and every folder above it, or someone but
// root could change one of them; empty when neither.
std::string whyNotSharedSafely(std::filesystem::path folder)
{
    for (;;) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return folder.string() + " cannot be read";
        if (st.st_uid != 0 || (st.st_mode & 022) != 0 || (st.st_mode & 001) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            return folder.string() + " (uid " + std::to_string(st.st_uid) + ", mode " + mode
                   + ") is not root's, open to pass through and closed to changes by others";
        }
        if (folder == folder.root_path())
            return {};
        folder = folder.parent_path();
    }
}

// The base for Reach::otherUsers: the same in every checkout, so a run from /work, /root or
// /tmp takes the same path.
const std::filesystem::path& sharedBase()
{
    static const std::filesystem::path base = [] {
        if (::geteuid() != 0)
            return testBase(); // nobody else can be started without root
        std::error_code ec;
        std::filesystem::create_directories(kRootBase, ec);
        ::chmod(kRootBase, 0755);
        return std::filesystem::path(kRootBase);
    }();
    return base;
}

} // namespace

TempDir::TempDir()
    : TempDir(Reach::owner)
{
}

TempDir::TempDir(Reach reach)
{
    // Never /tmp: tests make loop mounts and private folders here.
    const std::filesystem::path& base = reach == Reach::otherUsers ? sharedBase() : testBase();
    std::string pattern = (base / "t-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp failed in " << base;
    m_path = pattern;
    if (reach == Reach::otherUsers && ::geteuid() == 0) {
        ::chmod(m_path.c_str(), 0755);
        if (std::string why = whyNotSharedSafely(m_path); !why.empty())
            ADD_FAILURE() << "another user cannot safely reach " << m_path << ": " << why;
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Make every folder writable again so permission tests can be cleaned up.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

void writeFile(const std::filesystem::path& path, std::string_view contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kestrova::test
