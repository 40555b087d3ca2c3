// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::test {

class TempDir {
public:
    // Who may pass through the folder and its parents.
    enum class Reach {
        owner,
        // Another user as well (a case run again as uid 65534): as root, a 0755 folder below a
        // root-owned base that every user may pass through and none but root may change,
        // wherever the checkout lives (/root is 0700, /tmp is writable by all).
        otherUsers,
    };

    TempDir();
    explicit TempDir(Reach reach);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void writeFile(const std::filesystem::path& path, std::string_view contents);
std::string readFile(const std::filesystem::path& path);

// Names in a folder, sorted; empty when it cannot be read.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

} // namespace kestrova::test
