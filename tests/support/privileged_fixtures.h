// Fixtures for access-rule tests: re-running a test as an unprivileged user under setpriv,
// and loop-mounted file-system images inside a private mount namespace.
#pragma once

#include "tests/support/media_fixtures.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kestrova::test {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

bool runningAsRoot();

// Runs this test binary again as uid/gid 65534 (setpriv --clear-groups) with only the tests
// matching `filter`, and `variables` added to its environment. Its exit code and output.
CommandOutput runTestAsNobody(const std::string& filter, const std::map<std::string, std::string>& variables);

// The environment variable a child run reads, or nullopt in a normal run.
std::optional<std::string> childVariable(const char* name);

// Moves this process into a private mount namespace once (as `unshare --mount`), so loop
// mounts stay invisible to the machine and vanish with the process. False when not allowed.
bool enterPrivateMountNamespace();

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

private:
    std::filesystem::path m_mountPoint;
    bool m_mounted = false;
    std::string m_whyNot;
};

} // namespace kestrova::test
