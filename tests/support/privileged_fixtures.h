// Fixtures for access-rule tests: re-running a test as an unprivileged user under setpriv,
// and loop-mounted file-system images inside a private mount namespace.
#pragma once

#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kestrova::test {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

bool runningAsRoot();

// KESTROVA_REQUIRE_ROOT_TESTS=1 (set by .ci/run) in a run as root: a case that needs root
// must then run, so a CI run cannot be green because every privileged case skipped.
inline constexpr const char* kRequireRootTestsVariable = "KESTROVA_REQUIRE_ROOT_TESTS";
bool rootCasesRequired();

// Runs this test binary again as uid/gid 65534 (setpriv --clear-groups) with only the tests
// matching `filter`, and `variables` added to its environment. Its exit code and output. The
// child runs from a copy that user can reach wherever the build tree is; folders it is handed
// are made with TempDir::Reach::otherUsers.
CommandOutput runTestAsNobody(const std::string& filter, const std::map<std::string, std::string>& variables);

// The environment variable a child run reads, or nullopt in a normal run.
std::optional<std::string> childVariable(const char* name);

// Moves this process into a private mount namespace once (as `unshare --mount`), so loop
// mounts stay invisible to the machine and vanish with the process. False when not allowed.
bool enterPrivateMountNamespace();

// Makes `folder` unwritable for this process: by its permissions, or as root (whom permissions
// do not stop) by a read-only bind mount in the private mount namespace. The reason when it
// cannot; nullopt once done.
std::optional<std::string> makeFolderReadOnly(const std::filesystem::path& folder);

// A file-system image made by mkfs and mounted at `mountPoint` through a loop device;
// unmounted when destroyed. `mounted()` is false when the machine cannot do it.
class LoopMount {
public:
    // `mkfs` is e.g. {"mkfs.ext4", "-q"}; the image path is appended.
    LoopMount(const std::filesystem::path& image, const std::filesystem::path& mountPoint, std::size_t sizeMiB,
              const std::vector<std::string>& mkfs, const std::string& mountOptions = "");
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& whyNot() const { return m_whyNot; }
    // The mount failed because the running kernel has no driver for the file system: a lack
    // of the machine, not of the run's rights.
    bool driverMissing() const { return m_driverMissing; }

private:
    std::filesystem::path m_mountPoint;
    bool m_mounted = false;
    bool m_driverMissing = false;
    std::string m_whyNot;
};

// Fills the small volume mounted at `volume` (a tmpfs of fixed size) but for about `room`
// bytes, with one file; that file's path, to delete for room again.
std::filesystem::path fillVolumeLeaving(const std::filesystem::path& volume, std::size_t room);

// Whether /proc/filesystems lists the type (a driver built in or loaded).
bool kernelHasFileSystem(const std::string& type);

} // namespace kestrova::test

// In place of GTEST_SKIP() where a case cannot get what root gives (a mount, a namespace,
// another user): skips, or fails when rootCasesRequired().
#define KESTROVA_ROOT_CASE_UNAVAILABLE(why)                                                          \
    do {                                                                                             \
        const std::string kestrovaWhy_ = (why);                                                      \
        if (::kestrova::test::rootCasesRequired())                                                   \
            GTEST_FAIL() << kestrovaWhy_ << " (" << ::kestrova::test::kRequireRootTestsVariable << " is set)"; \
        GTEST_SKIP() << kestrovaWhy_;                                                                \
    } while (0)

// Stops a case whose LoopMount failed: a skip, stated as such, when the kernel lacks the file
// system's driver; otherwise KESTROVA_ROOT_CASE_UNAVAILABLE.
#define KESTROVA_REQUIRE_MOUNT(loopMount)                                                            \
    do {                                                                                             \
        if (!(loopMount).mounted()) {                                                                \
            if ((loopMount).driverMissing())                                                         \
                GTEST_SKIP() << "this kernel has no driver for it: " << (loopMount).whyNot();       \
            KESTROVA_ROOT_CASE_UNAVAILABLE((loopMount).whyNot());                                    \
        }                                                                                            \
    } while (0)
