// The keyring store over libsecret's Secret Service calls. The service is asked directly, never
// through libsecret's password helpers, which may pick a file backend in a sandbox.
#include "Kestrova/transcription_core/openrouter/keyring/keychain_openrouter_key_store.h"

#include "Kestrova/transcription_core/openrouter/keyring/keyring_texts.h"
#include "kestrova_base/text/utf8_text.h"
#include "presets_model/product_identity.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace kestrova::openrouter {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

const SecretSchema& keySchema()
{
    static const SecretSchema schema = {
        KeychainOpenRouterKeyStore::kSchemaName.data(),
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

AttributesPtr findingAttributes(const std::string& service)
{
    return AttributesPtr(secret_attributes_build(&keySchema(), "service", service.c_str(), "account",
                                                 KeychainOpenRouterKeyStore::kAccount.data(), nullptr));
}

// A failure as the log shows it: the error's domain and code, never its message, which may
// quote what went over the bus.
struct KeyringFailure {
    std::string domain;
    int code = 0;

    static KeyringFailure from(const GError* error)
    {
        if (error == nullptr)
            return {"unknown", 0};
        return {g_quark_to_string(error->domain), error->code};
    }
};

bool wasCancelled(const KeyringFailure& failure)
{
    return failure.domain == g_quark_to_string(G_IO_ERROR) && failure.code == G_IO_ERROR_CANCELLED;
}

// Where GLib would find the session bus without starting one: the address in the environment,
// or the bus socket in the runtime folder. Anything else would have GLib launch a bus of its
// own (dbus-launch), which can only hang or answer without a keyring.
bool sessionBusAtHand()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/')
        return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The session's Secret Service, shared by the process.
[[nodiscard]] std::expected<ServicePtr, KeyringFailure> openService(GCancellable* cancellable)
{
    if (!sessionBusAtHand())
        return std::unexpected(KeyringFailure{g_quark_to_string(G_IO_ERROR), G_IO_ERROR_NOT_CONNECTED});
    GError* rawError = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &rawError));
    if (!service)
        return std::unexpected(KeyringFailure::from(ErrorPtr(rawError).get()));
    return service;
}

} // namespace

// One thread per store that makes the keyring calls in order; callers wait for their own call
// with a deadline and may leave before it ends.
class KeychainOpenRouterKeyStore::Worker {
public:
    Worker() : m_thread([this] { run(); }) {}
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_all();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread; // last: started once the queue exists
};

// The item's state: found with its bytes (none when the keyring gave none), not found, or a
// failure of the keyring, already logged.
struct KeychainOpenRouterKeyStore::ItemRead {
    enum class Status { found, notFound, failed };
    Status status = Status::failed;
    std::optional<std::string> bytes;
};

const std::string& KeychainOpenRouterKeyStore::defaultService()
{
    static const std::string service(presets::ProductIdentity::openRouterKeychainService);
    return service;
}

base::Logger KeychainOpenRouterKeyStore::transcriptionLogger()
{
    return base::categoryLogger(base::LogCategory::transcription);
}

KeychainOpenRouterKeyStore::KeychainOpenRouterKeyStore(std::string service, base::Logger logger,
                                                       std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_log(std::move(logger)), m_timeout(timeout), m_worker(std::make_unique<Worker>())
{
}

KeychainOpenRouterKeyStore::~KeychainOpenRouterKeyStore() = default;

template <typename Result>
Result KeychainOpenRouterKeyStore::bounded(std::function<Result(GCancellable*)> work, Result late,
                                           TimeOutLine line) const
{
    struct Call {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result> result;
        GCancellable* cancellable = g_cancellable_new();
        ~Call() { g_object_unref(cancellable); }
    };
    auto call = std::make_shared<Call>();
    m_worker->post([call, work = std::move(work)] {
        // A caller that gave up before this started wants nothing asked.
        std::optional<Result> result;
        if (!g_cancellable_is_cancelled(call->cancellable))
            result = work(call->cancellable);
        std::lock_guard lock(call->mutex);
        call->result = std::move(result);
        call->finished.notify_all();
    });
    std::unique_lock lock(call->mutex);
    if (call->finished.wait_for(lock, m_timeout, [&] { return call->result.has_value(); }))
        return std::move(*call->result);
    lock.unlock();
    g_cancellable_cancel(call->cancellable);
    const std::string domain = g_quark_to_string(G_IO_ERROR);
    const int code = G_IO_ERROR_TIMED_OUT;
    if (line == TimeOutLine::read)
        m_log.error("Keyring read failed: %{public}s/%{public}d", domain, code);
    else if (line == TimeOutLine::store)
        m_log.error("Keyring store failed: %{public}s/%{public}d", domain, code);
    return late;
}

KeychainOpenRouterKeyStore::ItemRead KeychainOpenRouterKeyStore::readItem(GCancellable* cancellable) const
{
    auto fail = [this](const KeyringFailure& failure) {
        // A cancelled call was given up by its caller, which has said so already.
        if (!wasCancelled(failure))
            m_log.error("Keyring read failed: %{public}s/%{public}d", failure.domain, failure.code);
        return ItemRead{ItemRead::Status::failed, std::nullopt};
    };
    auto service = openService(cancellable);
    if (!service)
        return fail(service.error());

    GError* rawError = nullptr;
    // Without the unlock flag: a locked keyring is reported, never a prompt from here.
    ItemListPtr items(secret_service_search_sync(service->get(), &keySchema(), findingAttributes(m_service).get(),
                                                 SECRET_SEARCH_LOAD_SECRETS, cancellable, &rawError));
    if (rawError != nullptr)
        return fail(KeyringFailure::from(ErrorPtr(rawError).get()));
    if (!items)
        return ItemRead{ItemRead::Status::notFound, std::nullopt};

    auto* item = SECRET_ITEM(items->data);
    if (secret_item_get_locked(item))
        return fail(KeyringFailure{g_quark_to_string(SECRET_ERROR), SECRET_ERROR_IS_LOCKED});
    ValuePtr value(secret_item_get_secret(item));
    if (!value)
        return ItemRead{ItemRead::Status::found, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return ItemRead{ItemRead::Status::found, std::string(bytes, length)};
}

OpenRouterKeyRead KeychainOpenRouterKeyStore::read() const
{
    return bounded<OpenRouterKeyRead>([this](GCancellable* cancellable) { return readNow(cancellable); },
                                      OpenRouterKeyRead::unreadable(), TimeOutLine::read);
}

bool KeychainOpenRouterKeyStore::save(const std::string& key)
{
    return bounded<bool>([this, key](GCancellable* cancellable) { return saveNow(key, cancellable); }, false,
                         TimeOutLine::store);
}

bool KeychainOpenRouterKeyStore::deleteKey()
{
    return bounded<bool>([this](GCancellable* cancellable) { return deleteNow(cancellable); }, false, TimeOutLine::none);
}

OpenRouterKeyRead KeychainOpenRouterKeyStore::readNow(GCancellable* cancellable) const
{
    auto item = readItem(cancellable);
    if (item.bytes && !item.bytes->empty() && base::isValidUtf8(*item.bytes))
        return OpenRouterKeyRead::present(std::move(*item.bytes));
    if (item.status == ItemRead::Status::notFound)
        return OpenRouterKeyRead::absent();
    return OpenRouterKeyRead::unreadable();
}

bool KeychainOpenRouterKeyStore::saveNow(const std::string& key, GCancellable* cancellable) const
{
    auto fail = [this](const KeyringFailure& failure) {
        if (!wasCancelled(failure))
            m_log.error("Keyring store failed: %{public}s/%{public}d", failure.domain, failure.code);
        return false;
    };
    auto service = openService(cancellable);
    if (!service)
        return fail(service.error());

    ValuePtr value(secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain"));
    GError* rawError = nullptr;
    // Storing under the same attributes replaces the item, so there is only ever one.
    if (!secret_service_store_sync(service->get(), &keySchema(), findingAttributes(m_service).get(),
                                   SECRET_COLLECTION_DEFAULT, std::string(texts::kKeyringItemLabel).c_str(),
                                   value.get(), cancellable, &rawError))
        return fail(KeyringFailure::from(ErrorPtr(rawError).get()));
    return readNow(cancellable) == OpenRouterKeyRead::present(key);
}

bool KeychainOpenRouterKeyStore::deleteNow(GCancellable* cancellable) const
{
    auto service = openService(cancellable);
    if (!service)
        return false;
    GError* rawError = nullptr;
    // False without an error only means nothing matched, which is what is wanted here.
    secret_service_clear_sync(service->get(), &keySchema(), findingAttributes(m_service).get(), cancellable,
                              &rawError);
    if (rawError != nullptr) {
        g_error_free(rawError);
        return false;
    }
    return readItem(cancellable).status == ItemRead::Status::notFound;
}

} // namespace kestrova::openrouter
