// The keyring store against a real gnome-keyring-daemon, started on the test's own bus with an
// unlocked login keyring in the test's own data folder.
#include "Kestrova/transcription_core/openrouter/keyring/keychain_openrouter_key_store.h"

#include "tests/support/background_child.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::openrouter {
namespace {

using test::BackgroundChild;
using test::PrivateBus;
using test::TempDir;
using Kind = OpenRouterKeyRead::Kind;

// The store under test, the planted items and itemCount() all use this service name, so they
// address the same keyring item.
constexpr std::string_view kService = "com.kestrova.app.openrouter.test";

// A keyring without a password is kept as plain text and is never locked, so the daemon
// needs no password on its input.
constexpr std::string_view kUnlockedLoginKeyring = "[keyring]\n"
                                                   "display-name=Login\n"
                                                   "ctime=0\n"
                                                   "mtime=0\n"
                                                   "lock-on-idle=false\n"
                                                   "lock-after=false\n";

// A connection of the test's own to the private bus, for readiness and for planting items.
class BusConnection {
public:
    // Connects as a client to the private bus daemon, with the Hello handshake. On failure
    // m_connection stays null, which connected() reports.
    explicit BusConnection(const std::string& address)
    {
        m_connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // Keeps a closed bus from ending the whole test binary.
        if (m_connection != nullptr)
            g_dbus_connection_set_exit_on_close(m_connection, FALSE);
    }
    ~BusConnection()
    {
        if (m_connection != nullptr)
            g_object_unref(m_connection);
    }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // Asks the bus daemon whether any connection owns `name`. A failed call counts as not owned,
    // so a waitUntil poll simply tries again.
    bool nameHasOwner(const char* name) const
    {
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply == nullptr)
            return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    // Stores raw bytes under the store's attributes, as another program could.
    static bool plantItem(std::string_view bytes)
    {
        // Goes through libsecret's own session-bus connection, not m_connection, so it reaches
        // whichever daemon currently owns the Secret Service name on the private bus.
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
        if (service == nullptr)
            return false;
        static const SecretSchema schema = {
            "com.kestrova.app.GenericPassword", SECRET_SCHEMA_NONE,
            {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
            0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        GHashTable* attributes =
            secret_attributes_build(&schema, "service", std::string(kService).c_str(), "account", "apiKey", nullptr);
        // An explicit length and a binary content type let bytes that are not UTF-8, and zero
        // bytes, be stored unchanged.
        SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
        GError* error = nullptr;
        // Goes into the default collection, which SetUp's "default" file makes the planted login
        // keyring. An error becomes a test failure, but the return value is still what the store
        // call gave.
        bool stored = secret_service_store_sync(service, &schema, attributes, SECRET_COLLECTION_DEFAULT, "planted",
                                                value, nullptr, &error);
        if (error != nullptr) {
            ADD_FAILURE() << "planting failed: " << error->message;
            g_error_free(error);
        }
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        g_object_unref(service);
        return stored;
    }

    // Items under the store's service and account, however many there are.
    static int itemCount()
    {
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
        if (service == nullptr)
            return -1;
        // The table has no free functions, so it only points at the literals and kService without
        // owning them.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService.data()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("apiKey"));
        // SECRET_SEARCH_ALL returns every match rather than the first, so a duplicate item beside
        // the first would count as 2. -1 means no service was reached, as distinct from 0 items.
        GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
        const int count = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(attributes);
        g_object_unref(service);
        return count;
    }

    // Locks the default collection, as the desktop does when the session locks it.
    static bool lockDefaultCollection()
    {
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
        if (service == nullptr)
            return false;
        GError* error = nullptr;
        // Resolves the default alias to the collection. On failure the result is null and the
        // error is reported below.
        SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                       SECRET_COLLECTION_NONE, nullptr, &error);
        bool locked = false;
        if (collection != nullptr) {
            GList* objects = g_list_append(nullptr, collection);
            GList* lockedObjects = nullptr;
            // The lock call returns how many objects it locked. More than zero means this one
            // collection is now locked.
            locked = secret_service_lock_sync(service, objects, nullptr, &lockedObjects, &error) > 0;
            g_list_free_full(lockedObjects, g_object_unref);
            g_list_free(objects);
            g_object_unref(collection);
        }
        if (error != nullptr) {
            ADD_FAILURE() << "locking failed: " << error->message;
            g_error_free(error);
        }
        g_object_unref(service);
        return locked;
    }

    bool connected() const { return m_connection != nullptr; }

private:
    GDBusConnection* m_connection = nullptr;
};

// libsecret reaches the Secret Service only through the process's session bus, and GLib keeps
// that connection for the life of the process: one private bus for the whole binary, made the
// session's before anything connects, and a keyring daemon of each test's own on it.
class PrivateSessionBus : public ::testing::Environment {
public:
    // Runs once, before any test. The address variable is set before the bus starts and before
    // GLib opens its session connection, so libsecret's cached connection is the private bus.
    void SetUp() override
    {
        m_folder = std::make_unique<TempDir>();
        const std::string expected = "unix:path=" + (m_folder->path() / "bus").string();
        ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", expected.c_str(), 1), 0);
        s_bus = std::make_unique<PrivateBus>(m_folder->path());
        // The address the bus reports must begin with the preset socket path followed by a comma,
        // so the variable set above names this very bus.
        ASSERT_TRUE(s_bus->address().starts_with(expected + ",")) << s_bus->address() << s_bus->output();
    }
    // The bus goes first because its socket lives in the folder.
    void TearDown() override
    {
        s_bus.reset();
        m_folder.reset();
    }

    static const PrivateBus& bus() { return *s_bus; }

private:
    std::unique_ptr<TempDir> m_folder;
    // Static so fixtures can reach the bus through bus() without holding the environment object.
    static inline std::unique_ptr<PrivateBus> s_bus;
};

// Registration happens during static initialisation. The pointer exists only to make that call;
// gtest owns the environment.
[[maybe_unused]] const auto* const kPrivateSessionBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

class KeychainKeyStoreTest : public ::testing::Test {
protected:
    // Each test gets its own home, data, config, cache and runtime folders. The keyrings folder
    // holds the unlocked login keyring, and "default" names it the default collection.
    void SetUp() override
    {
        m_router.setSinks({m_sink});
        std::filesystem::create_directories(m_dir / "home");
        std::filesystem::create_directories(m_dir / "data/keyrings");
        std::filesystem::create_directories(m_dir / "runtime");
        // Limits the runtime folder to its owner before the daemon is pointed at it.
        std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
        test::writeFile(m_dir / "data/keyrings/login.keyring", kUnlockedLoginKeyring);
        test::writeFile(m_dir / "data/keyrings/default", "login");

        const std::string& address = PrivateSessionBus::bus().address();
        m_connection = std::make_unique<BusConnection>(address);
        ASSERT_TRUE(m_connection->connected());
        // No owner may be present yet. Otherwise the readiness wait below could be satisfied by a
        // daemon left from an earlier test.
        ASSERT_FALSE(m_connection->nameHasOwner("org.freedesktop.secrets"));

        // The daemon sees only the private bus and this test's folders, so it loads the login
        // keyring planted above.
        m_daemon = std::make_unique<BackgroundChild>(
            "/usr/bin/gnome-keyring-daemon", std::vector<std::string>{"--foreground", "--components=secrets"},
            base::ProcessRunner::Environment{{"DBUS_SESSION_BUS_ADDRESS", address},
                                                 {"HOME", (m_dir / "home").string()},
                                                 {"XDG_DATA_HOME", (m_dir / "data").string()},
                                                 {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                                 {"XDG_CACHE_HOME", (m_dir / "cache").string()},
                                                 {"XDG_RUNTIME_DIR", (m_dir / "runtime").string()}});
        // Ready once it owns the Secret Service's name on the bus.
        ASSERT_TRUE(test::waitUntil([&] { return m_connection->nameHasOwner("org.freedesktop.secrets"); }))
            << m_daemon->output();
    }

    // The next test's daemon is another: libsecret must not keep this one's session.
    void TearDown() override
    {
        // Drops libsecret's cached service first, then stops the daemon and waits for the name to
        // be released, so the next SetUp's no-owner assertion holds.
        secret_service_disconnect();
        stopDaemon();
    }

    // Each call builds a new store over the same service and log sink. Separate calls therefore
    // share the keyring item and the records, and hold no state of their own between calls.
    KeychainOpenRouterKeyStore store()
    {
        return KeychainOpenRouterKeyStore(std::string(kService),
                                          base::Logger(std::string(base::kLogSubsystem), "transcription", &m_router));
    }

    void stopDaemon()
    {
        if (!m_daemon)
            return;
        m_daemon.reset();
        // An assertion failure here returns only from this helper. It makes sure the name is free
        // before the next step.
        ASSERT_TRUE(test::waitUntil([&] { return !m_connection->nameHasOwner("org.freedesktop.secrets"); }));
    }

    std::vector<base::LogRecord> logged() const { return m_sink->records(); }

    TempDir m_dir;
    std::unique_ptr<BusConnection> m_connection;
    std::unique_ptr<BackgroundChild> m_daemon;
    std::shared_ptr<base::MemoryLogSink> m_sink = std::make_shared<base::MemoryLogSink>();
    base::LogRouter m_router;
};

// Deleting when nothing is stored counts as success and logs nothing.
TEST_F(KeychainKeyStoreTest, NothingStoredReadsAbsentAndDeletesCleanly)
{
    auto keys = store();
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::absent());
    EXPECT_TRUE(keys.deleteKey());
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::absent());
    EXPECT_TRUE(logged().empty());
}

TEST_F(KeychainKeyStoreTest, SaveAddsThenReplacesAndDeleteClears)
{
    auto keys = store();
    ASSERT_TRUE(keys.save("sk-or-v1-first"));
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::present("sk-or-v1-first"));

    // A second save replaces the item rather than adding one beside it.
    ASSERT_TRUE(keys.save("sk-or-v1-second ünïcode"));
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::present("sk-or-v1-second ünïcode"));
    // Exactly one item after two saves shows the second save replaced the first.
    EXPECT_EQ(BusConnection::itemCount(), 1);

    EXPECT_TRUE(keys.deleteKey());
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::absent());
    EXPECT_TRUE(logged().empty());
}

TEST_F(KeychainKeyStoreTest, ItemThatIsNoUsableTextIsUnreadable)
{
    struct Case {
        const char* name;
        std::string_view bytes;
    };
    // The "empty" case uses a default string_view of size 0, and plantItem stores zero bytes.
    const Case cases[] = {{"not UTF-8", std::string_view("\xff\xfe", 2)}, {"empty", std::string_view()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each iteration ends with exactly one item, so the next plant starts from a keyring
        // holding the previous replacement.
        ASSERT_TRUE(BusConnection::plantItem(c.bytes));
        EXPECT_EQ(store().read(), OpenRouterKeyRead::unreadable());
        // A key saved over it replaces it.
        EXPECT_TRUE(store().save("sk-or-v1-replacement"));
        EXPECT_EQ(store().read(), OpenRouterKeyRead::present("sk-or-v1-replacement"));
        EXPECT_EQ(BusConnection::itemCount(), 1);
    }
    EXPECT_TRUE(logged().empty());
}

TEST_F(KeychainKeyStoreTest, LockedKeyringIsUnreadableWithoutAPrompt)
{
    const std::string key = "sk-or-v1-behind-the-lock";
    ASSERT_TRUE(store().save(key));
    // The key is saved while the collection is unlocked, then the collection is locked, so the
    // read meets a locked item that exists.
    ASSERT_TRUE(BusConnection::lockDefaultCollection());

    EXPECT_EQ(store().read(), OpenRouterKeyRead::unreadable());
    auto records = logged();
    // A single record: the failed read is logged once, with only the error's domain and code.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Keyring read failed: secret-error/2");
}

TEST_F(KeychainKeyStoreTest, KeyringGoneIsUnreadableAndLoggedWithoutTheKey)
{
    const std::string key = "sk-or-v1-never-logged";
    auto keys = store();
    ASSERT_TRUE(keys.save(key));
    // Stops the daemon in mid-test. TearDown's own stopDaemon then returns at once, because
    // m_daemon is already null.
    stopDaemon();

    EXPECT_EQ(keys.read(), OpenRouterKeyRead::unreadable());
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "transcription");
    EXPECT_EQ(records[0].level, base::LogLevel::error);
    // Domain and code of the bus's refusal, e.g. "g-dbus-error-quark/2".
    EXPECT_TRUE(records[0].message.starts_with("Keyring read failed: g-dbus-error-quark/")) << records[0].message;

    // Neither save nor delete pretends to have worked, and none of it ever logs the key.
    EXPECT_FALSE(keys.save(key));
    // The failed delete adds no record: after both calls there are exactly two, the read's and the
    // save's.
    EXPECT_FALSE(keys.deleteKey());
    records = logged();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[1].message.starts_with("Keyring store failed: g-dbus-error-quark/")) << records[1].message;
    // Checks every record's text, not just the last, for the key.
    for (const auto& record : records)
        EXPECT_EQ(record.message.find(key), std::string::npos) << record.message;
}

// A Secret Service that takes the name and never answers, or no session bus at all: the store
// gives up at its time-out, cancels what it asked, and reads as unreadable.
class UnansweredKeyringTest : public ::testing::Test {
protected:
    // Every store's logger writes into m_sink through this router.
    void SetUp() override { m_router.setSinks({m_sink}); }
    // Forgets whatever service connection libsecret opened, so later tests start fresh.
    void TearDown() override { secret_service_disconnect(); }

    // A 300 ms time-out keeps the unanswered calls short. The unique_ptr lets a test destroy the
    // store before it reads the messages.
    std::unique_ptr<KeychainOpenRouterKeyStore> store()
    {
        return std::make_unique<KeychainOpenRouterKeyStore>(
            std::string(kService), base::Logger(std::string(base::kLogSubsystem), "transcription", &m_router),
            std::chrono::milliseconds(300));
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> lines;
        for (const auto& record : m_sink->records())
            lines.push_back(record.message);
        return lines;
    }

    std::shared_ptr<base::MemoryLogSink> m_sink = std::make_shared<base::MemoryLogSink>();
    base::LogRouter m_router;
};

// Owns the Secret Service's name on the private bus and drops every call made to it.
class SilentSecretService {
public:
    SilentSecretService()
    {
        // A second connection to the same private bus. The test process owns the name itself
        // rather than running a daemon.
        m_connection = g_dbus_connection_new_for_address_sync(
            PrivateSessionBus::bus().address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (m_connection == nullptr)
            return;
        g_dbus_connection_set_exit_on_close(m_connection, FALSE);
        // Incoming method calls are released and dropped, so their callers never get a reply.
        // Replies and signals pass, which lets this connection's own RequestName answer arrive.
        g_dbus_connection_add_filter(
            m_connection,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
                if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
        // Claims the Secret Service name. owner() is true only when the bus answers with 1.
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (reply != nullptr) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            m_owner = result == 1;
            g_variant_unref(reply);
        }
    }
    ~SilentSecretService()
    {
        if (m_connection != nullptr) {
            // Closing the connection releases the name along with it.
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    bool owner() const { return m_owner; }

private:
    GDBusConnection* m_connection = nullptr;
    bool m_owner = false;
};

TEST_F(UnansweredKeyringTest, ASecretServiceThatNeverAnswersReadsAsUnreadable)
{
    SilentSecretService silent;
    // Stops the test if the name was not taken, since the store would then not be talking to the
    // silent service.
    ASSERT_TRUE(silent.owner());
    auto keys = store();
    EXPECT_EQ(keys->read(), OpenRouterKeyRead::unreadable());
    EXPECT_FALSE(keys->save("sk-or-v1-unanswered"));
    EXPECT_FALSE(keys->deleteKey());
    // The store is gone only once its cancelled calls have ended.
    keys.reset();
    // Read and save each log once. The failed delete adds nothing.
    EXPECT_EQ(messages(), (std::vector<std::string>{"Keyring read failed: g-io-error-quark/24",
                                                    "Keyring store failed: g-io-error-quark/24"}));
}

TEST_F(UnansweredKeyringTest, WithoutASessionBusNothingIsAskedAndTheKeyIsUnreadable)
{
    // An empty runtime folder, so no bus socket can be found in it.
    TempDir runtime;
    const char* oldAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(oldAddress, nullptr);
    const std::string address = oldAddress;
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Records whether the variable was set at all, so it can be put back exactly, either as the
    // old value or unset.
    const std::optional<std::string> savedRuntime = oldRuntime ? std::optional<std::string>(oldRuntime) : std::nullopt;
    ASSERT_EQ(::unsetenv("DBUS_SESSION_BUS_ADDRESS"), 0);
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
    auto keys = store();
    const auto read = keys->read();
    const bool saved = keys->save("sk-or-v1-nowhere");
    const bool deleted = keys->deleteKey();
    // The store is destroyed and both variables restored before any check, so later tests find the
    // private bus again.
    keys.reset();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (savedRuntime)
        ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");

    EXPECT_EQ(read, OpenRouterKeyRead::unreadable());
    EXPECT_FALSE(saved);
    EXPECT_FALSE(deleted);
    // The expected code is built from the named GLib constant rather than written as a number.
    const std::string noBus = "g-io-error-quark/" + std::to_string(G_IO_ERROR_NOT_CONNECTED);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Keyring read failed: " + noBus, "Keyring store failed: " + noBus}));
}

} // namespace
} // namespace kestrova::openrouter
