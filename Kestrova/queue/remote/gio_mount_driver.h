// Mounts through GIO and GVfs on a thread of its own that runs its own GMainContext: the
// server first, then the share the user picks, answering GVfs's sign-in questions through the
// mount's prompts. The share's local path comes from GVfs's FUSE folder.
#pragma once

#include "Kestrova/queue/remote/mount_driver.h"
#include "Kestrova/queue/remote/remote_services.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// glib's own types, declared as glib declares them.
struct _GMainContext;
struct _GMainLoop;

namespace kestrova::app {

// Any thread. The destructor gives up every mount under way and joins the thread.
class GioMountDriver final : public MountDriver {
public:
    static constexpr int kSignInTries = 3;

    explicit GioMountDriver(std::shared_ptr<MountPrompts> prompts);
    ~GioMountDriver() override;
    GioMountDriver(const GioMountDriver&) = delete;
    GioMountDriver& operator=(const GioMountDriver&) = delete;

    [[nodiscard]] std::expected<std::uint64_t, int> startMount(const std::string& serverURL, Completion completion) override;
    void cancelMount(std::uint64_t request) override;

    struct Request; // one mount under way, known to the GIO thread's callbacks

private:
    void run();

    std::shared_ptr<MountPrompts> m_prompts;
    ::_GMainContext* m_context = nullptr;
    ::_GMainLoop* m_loop = nullptr;
    std::mutex m_mutex; // leaf
    std::map<std::uint64_t, std::shared_ptr<Request>> m_requests;
    std::uint64_t m_nextRequest = 1;
    std::jthread m_thread; // last: started once everything above exists
};

} // namespace kestrova::app
