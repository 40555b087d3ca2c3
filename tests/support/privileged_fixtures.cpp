/*
 * Test fixtures that need or imitate root: rerunning this binary as uid 65534, making folders
 * unwritable, loop-mounting images and nearly filling a volume. Mounting goes through
 * enterPrivateMountNamespace first, which enters a private namespace once per process. External
 * tools run through runCommand, and a failing tool's output becomes the returned reason.
 */
#include "tests/support/privileged_fixtures.h"

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace kestrova::test {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

bool rootCasesRequired()
{
    auto value = childVariable(kRequireRootTestsVariable);
    // Only a root run honours the variable, and only its exact value "1".
    return runningAsRoot() && value && *value == "1";
}

bool kernelHasFileSystem(const std::string& type)
{
    std::ifstream list("/proc/filesystems");
    std::string line;
    while (std::getline(list, line)) {
        // "nodev\tproc" or "\text4"
        if (line.substr(line.find('\t') + 1) == type)
            return true;
    }
    return false;
}

CommandOutput runTestAsNobody(const std::string& filter, const std::map<std::string, std::string>& variables)
{
    // The build tree may lie where uid 65534 cannot pass (below /root, 0700): the child runs
    // from a copy of this binary and of the helpers folder in a folder that user can reach.
    namespace fs = std::filesystem;
    TempDir reachable(TempDir::Reach::otherUsers);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path copy = reachable / self.filename().string();
    fs::copy_file(self, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec);
    const fs::path helpers = reachable / "helpers";
    fs::create_directory(helpers);
    for (const auto& entry : fs::directory_iterator(helpersDir()))
        fs::copy(entry.path(), helpers / entry.path().filename(), fs::copy_options::copy_symlinks);

    // setpriv drops to uid and gid 65534 with no extra groups; env then adds the helpers folder
    // and each variable before starting the copy.
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env"};
    argv.push_back(std::string(kHelpersDirVariable) + "=" + helpers.string());
    for (const auto& [key, value] : variables)
        argv.push_back(key + "=" + value);
    argv.push_back(copy.string());
    argv.push_back("--gtest_filter=" + filter);
    return runCommand(argv);
}

std::optional<std::string> childVariable(const char* name)
{
    const char* value = ::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool enterPrivateMountNamespace()
{
    // Static, so unshare runs at most once per process, and a failure is returned on every later
    // call.
    static const bool entered = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
        // Makes all mounts private so that mounts made here do not propagate to the host
        // namespace.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return entered;
}

std::optional<std::string> makeFolderReadOnly(const std::filesystem::path& folder)
{
    if (!runningAsRoot()) {
        // Leaves mode 0500: the owner may list and enter the folder but not write to it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        return std::nullopt;
    }
    if (!enterPrivateMountNamespace())
        return "no private mount namespace";
    // Binds the folder onto itself, then remounts that bind read-only; stops at the first failing
    // step.
    for (const auto& argv : {std::vector<std::string>{"mount", "--bind", folder.string(), folder.string()},
                             std::vector<std::string>{"mount", "-o", "remount,bind,ro", folder.string()}}) {
        auto mounted = runCommand(argv);
        if (mounted.exitCode != 0)
            return "mount failed: " + mounted.output;
    }
    return std::nullopt;
}

LoopMount::LoopMount(const std::filesystem::path& image, const std::filesystem::path& mountPoint, std::size_t sizeMiB,
                     const std::vector<std::string>& mkfs, const std::string& mountOptions)
    : m_mountPoint(mountPoint)
{
    if (!runningAsRoot()) {
        m_whyNot = "loop mounts need root";
        return;
    }
    if (!enterPrivateMountNamespace()) {
        m_whyNot = "no private mount namespace";
        return;
    }
    {
        std::ofstream create(image, std::ios::binary);
    }
    std::filesystem::resize_file(image, sizeMiB * 1024 * 1024);
    std::vector<std::string> argv = mkfs;
    argv.push_back(image.string());
    auto made = runCommand(argv);
    if (made.exitCode != 0) {
        m_whyNot = "mkfs failed: " + made.output;
        return;
    }
    std::filesystem::create_directories(mountPoint);
    // mountOptions "ro" gives "loop,ro"; an empty one gives "loop".
    std::string options = "loop" + (mountOptions.empty() ? "" : "," + mountOptions);
    auto mountedNow = runCommand({"mount", "-o", options, image.string(), mountPoint.string()});
    if (mountedNow.exitCode != 0) {
        m_whyNot = "mount failed: " + mountedNow.output;
        // mkfs.vfat → vfat; asked after the attempt, which may have loaded a module.
        const std::string& tool = mkfs.front();
        // A tool named without the mkfs. prefix leaves driverMissing false.
        if (auto dot = tool.rfind("mkfs."); dot != std::string::npos)
            m_driverMissing = !kernelHasFileSystem(tool.substr(dot + 5));
        return;
    }
    m_mounted = true;
}

LoopMount::~LoopMount()
{
    if (m_mounted)
        runCommand({"umount", "-l", m_mountPoint.string()});
}

std::filesystem::path fillVolumeLeaving(const std::filesystem::path& volume, std::size_t room)
{
    const std::filesystem::path filler = volume / "filler";
    // O_EXCL fails when a filler already exists.
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << filler;
    if (fd < 0)
        return filler;
    const std::string chunk(64 * 1024, 'f');
    off_t size = 0;
    // Writes 64 KiB chunks until write returns 0 or -1, counting only the bytes written.
    for (ssize_t written; (written = ::write(fd, chunk.data(), chunk.size())) > 0;)
        size += written;
    EXPECT_EQ(errno, ENOSPC);
    // Shortening by room frees about that much; an 8 MiB filler with room 1 MiB becomes 7 MiB.
    EXPECT_EQ(::ftruncate(fd, size - static_cast<off_t>(room)), 0);
    ::close(fd);
    struct statvfs st {};
    EXPECT_EQ(::statvfs(volume.c_str(), &st), 0);
    EXPECT_LE(st.f_bavail * st.f_frsize, room + 4096);
    return filler;
}

} // namespace kestrova::test
