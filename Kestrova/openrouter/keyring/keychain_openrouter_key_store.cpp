// The keyring store over libsecret's Secret Service calls. The service is asked directly, never
// through libsecret's password helpers, which may pick a file backend in a sandbox.
#include "Kestrova/openrouter/keyring/keychain_openrouter_key_store.h"

#include "Kestrova/openrouter/keyring/keyring_texts.h"
#include "converter_engine/platform/utf8_text.h"
#include "presets_model/product_identity.h"

#include <libsecret/secret.h>

#include <expected>
#include <memory>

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

// The session's Secret Service, shared by the process.
std::expected<ServicePtr, KeyringFailure> openService()
{
    GError* rawError = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &rawError));
    if (!service)
        return std::unexpected(KeyringFailure::from(ErrorPtr(rawError).get()));
    return service;
}

} // namespace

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

platform::Logger KeychainOpenRouterKeyStore::transcriptionLogger()
{
    return platform::categoryLogger(platform::LogCategory::transcription);
}

KeychainOpenRouterKeyStore::KeychainOpenRouterKeyStore(std::string service, platform::Logger logger)
    : m_service(std::move(service)), m_log(std::move(logger))
{
}

KeychainOpenRouterKeyStore::ItemRead KeychainOpenRouterKeyStore::readItem() const
{
    auto fail = [this](const KeyringFailure& failure) {
        m_log.error("Keyring read failed: %{public}s/%{public}d", failure.domain, failure.code);
        return ItemRead{ItemRead::Status::failed, std::nullopt};
    };
    auto service = openService();
    if (!service)
        return fail(service.error());

    GError* rawError = nullptr;
    // Without the unlock flag: a locked keyring is reported, never a prompt from here.
    ItemListPtr items(secret_service_search_sync(service->get(), &keySchema(), findingAttributes(m_service).get(),
                                                 SECRET_SEARCH_LOAD_SECRETS, nullptr, &rawError));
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
    auto item = readItem();
    if (item.bytes && !item.bytes->empty() && platform::isValidUtf8(*item.bytes))
        return OpenRouterKeyRead::present(std::move(*item.bytes));
    if (item.status == ItemRead::Status::notFound)
        return OpenRouterKeyRead::absent();
    return OpenRouterKeyRead::unreadable();
}

bool KeychainOpenRouterKeyStore::save(const std::string& key)
{
    auto fail = [this](const KeyringFailure& failure) {
        m_log.error("Keyring store failed: %{public}s/%{public}d", failure.domain, failure.code);
        return false;
    };
    auto service = openService();
    if (!service)
        return fail(service.error());

    ValuePtr value(secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain"));
    GError* rawError = nullptr;
    // Storing under the same attributes replaces the item, so there is only ever one.
    if (!secret_service_store_sync(service->get(), &keySchema(), findingAttributes(m_service).get(),
                                   SECRET_COLLECTION_DEFAULT, std::string(texts::kKeyringItemLabel).c_str(),
                                   value.get(), nullptr, &rawError))
        return fail(KeyringFailure::from(ErrorPtr(rawError).get()));
    return read() == OpenRouterKeyRead::present(key);
}

bool KeychainOpenRouterKeyStore::deleteKey()
{
    auto service = openService();
    if (!service)
        return false;
    GError* rawError = nullptr;
    // False without an error only means nothing matched, which is what is wanted here.
    secret_service_clear_sync(service->get(), &keySchema(), findingAttributes(m_service).get(), nullptr, &rawError);
    if (rawError != nullptr) {
        g_error_free(rawError);
        return false;
    }
    return readItem().status == ItemRead::Status::notFound;
}

} // namespace kestrova::openrouter
