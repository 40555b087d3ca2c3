// The user's service key as one item of the desktop keyring, through the Secret Service.
// Never a file: with no keyring at hand the key is unreadable, not somewhere else.
#pragma once

#include "Kestrova/openrouter/openrouter_key_storing.h"
#include "converter_engine/platform/logger.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::openrouter {

// Talks to the Secret Service of the session bus. Holds nothing but its service name; each
// operation is a short series of blocking D-Bus calls, safe from any thread but never to be made on the GUI thread. The series is not
// atomic: another writer in between shows up as a false answer. Failures of the keyring are
// logged with their error domain and code on the "transcription" category, never with the key.
class KeychainOpenRouterKeyStore final : public OpenRouterKeyStoring {
public:
    // The item is found by exactly these: the schema (the item's class), service and account.
    static constexpr std::string_view kSchemaName = "com.kestrova.app.GenericPassword";
    static constexpr std::string_view kAccount = "apiKey";
    static const std::string& defaultService();

    explicit KeychainOpenRouterKeyStore(std::string service = defaultService(),
                                        platform::Logger logger = transcriptionLogger());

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
    static platform::Logger transcriptionLogger();
    ItemRead readItem() const;

    std::string m_service;
    platform::Logger m_log;
};

} // namespace kestrova::openrouter
