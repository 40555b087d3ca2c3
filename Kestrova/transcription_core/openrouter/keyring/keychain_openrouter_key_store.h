// The user's service key as one item of the desktop keyring, through the Secret Service.
// Never a file: with no keyring at hand the key is unreadable, not somewhere else.
#pragma once

#include "Kestrova/transcription_core/openrouter/openrouter_key_storing.h"
#include "kestrova_base/log/logger.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GCancellable GCancellable;

namespace kestrova::openrouter {

// Talks to the Secret Service of the session bus. Each operation is a short series of blocking
// D-Bus calls, run on the store's own thread and bounded in time: a Secret Service that does not
// answer within the time-out reads as unreadable (save and delete answer false) and its calls
// are cancelled. Without a session bus nothing is asked (no bus is started for it). Safe from
// any thread, never to be called on the GUI thread. The series is not atomic: another writer in
// between shows up as a false answer. Failures of the keyring are logged with their error
// domain and code on the "transcription" category, never with the key.
class KeychainOpenRouterKeyStore final : public OpenRouterKeyStoring {
public:
    // The item is found by exactly these: the schema (the item's class), service and account.
    static constexpr std::string_view kSchemaName = "com.kestrova.app.GenericPassword";
    static constexpr std::string_view kAccount = "apiKey";
    static const std::string& defaultService();

    // Short enough that what waits on the key still ends within 5 s of asking.
    static constexpr std::chrono::milliseconds kDefaultTimeout{4000};

    explicit KeychainOpenRouterKeyStore(std::string service = defaultService(),
                                        base::Logger logger = transcriptionLogger(),
                                        std::chrono::milliseconds timeout = kDefaultTimeout);
    ~KeychainOpenRouterKeyStore() override;
    KeychainOpenRouterKeyStore(const KeychainOpenRouterKeyStore&) = delete;
    KeychainOpenRouterKeyStore& operator=(const KeychainOpenRouterKeyStore&) = delete;

    const std::string& service() const { return m_service; }

    // Present for non-empty UTF-8 bytes; absent only when the keyring says there is no item;
    // unreadable for every other outcome (no Secret Service, a locked or refusing keyring, an
    // empty or non-UTF-8 item).
    OpenRouterKeyRead read() const override;
    // Stores (replacing any item of this service and account), then reads back: true only when
    // the read gives exactly `key`.
    bool save(const std::string& key) override;
    // Clears the item, then checks that none is found.
    bool deleteKey() override;

private:
    struct ItemRead;
    class Worker;
    static base::Logger transcriptionLogger();
    // Runs `work` on the store's thread and waits at most the time-out for it; after that the
    // work's calls are cancelled and `late` is the answer.
    enum class TimeOutLine { read, store, none };
    template <typename Result>
    Result bounded(std::function<Result(GCancellable*)> work, Result late, TimeOutLine line) const;
    ItemRead readItem(GCancellable* cancellable) const;
    OpenRouterKeyRead readNow(GCancellable* cancellable) const;
    bool saveNow(const std::string& key, GCancellable* cancellable) const;
    bool deleteNow(GCancellable* cancellable) const;

    std::string m_service;
    base::Logger m_log;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<Worker> m_worker; // last: its thread ends before the fields above go
};

} // namespace kestrova::openrouter
