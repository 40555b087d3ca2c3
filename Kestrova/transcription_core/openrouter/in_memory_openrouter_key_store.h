// A key store that keeps the key in memory, for tests of whatever reads the key.
#pragma once

#include "Kestrova/transcription_core/openrouter/openrouter_key_storing.h"

#include <mutex>
#include <optional>
#include <string>

namespace kestrova::openrouter {

// Any thread; each operation holds the lock throughout.
class InMemoryOpenRouterKeyStore final : public OpenRouterKeyStoring {
public:
    // An unreadable store answers every read with `unreadable` and refuses to save.
    struct Options {
        std::optional<std::string> value;
        bool readable = true;
    };

    InMemoryOpenRouterKeyStore() = default;
    explicit InMemoryOpenRouterKeyStore(Options options)
        : m_value(std::move(options.value)), m_readable(options.readable)
    {
    }

    OpenRouterKeyRead read() const override;
    // An empty key is stored and then reads as absent.
    bool save(const std::string& key) override;
    // Clears the value even when the store is unreadable.
    bool deleteKey() override;

private:
    mutable std::mutex m_lock;
    std::optional<std::string> m_value;
    bool m_readable = true;
};

} // namespace kestrova::openrouter
