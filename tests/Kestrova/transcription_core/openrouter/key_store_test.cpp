// The in-memory key store that other parts' tests stand on.
#include "Kestrova/transcription_core/openrouter/in_memory_openrouter_key_store.h"

#include <gtest/gtest.h>

namespace kestrova::openrouter {
namespace {

// The absent, present and absent-again states each come from read() with no other setup.
TEST(InMemoryKeyStore, ReadableStoreKeepsWhatIsSaved)
{
    InMemoryOpenRouterKeyStore keys;
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::absent());
    EXPECT_TRUE(keys.save("sk-or-v1-a"));
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::present("sk-or-v1-a"));
    EXPECT_EQ(keys.read().key(), "sk-or-v1-a");
    // An empty key is stored and reads as no key.
    EXPECT_TRUE(keys.save(""));
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::absent());
    EXPECT_TRUE(keys.save("sk-or-v1-b"));
    // Deleting a present key makes the next read absent, just as saving "" does.
    EXPECT_TRUE(keys.deleteKey());
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::absent());
}

// The initial state holds a value but marks it unreadable, so read() never exposes it.
TEST(InMemoryKeyStore, UnreadableStoreRefusesSavesButStillDeletes)
{
    InMemoryOpenRouterKeyStore keys({.value = "sk-or-v1-held", .readable = false});
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::unreadable());
    EXPECT_EQ(keys.read().key(), std::nullopt);
    // A save is refused while unreadable. A delete still reports success but leaves the store
    // unreadable.
    EXPECT_FALSE(keys.save("sk-or-v1-new"));
    EXPECT_TRUE(keys.deleteKey());
    EXPECT_EQ(keys.read(), OpenRouterKeyRead::unreadable());
}

TEST(InMemoryKeyStore, PrintedReadsNeverShowTheKey)
{
    // The printer shows only the key's length: "sk-or-v1-secret" is 15 bytes, giving "present(15
    // bytes)".
    EXPECT_EQ(::testing::PrintToString(OpenRouterKeyRead::present("sk-or-v1-secret")), "present(15 bytes)");
    EXPECT_EQ(::testing::PrintToString(OpenRouterKeyRead::unreadable()), "unreadable");
}

} // namespace
} // namespace kestrova::openrouter
