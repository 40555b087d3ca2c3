// Where the user's service key lives, behind one small interface: read it, save it, delete it.
// The key never goes into the preferences, a file or the log.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace kestrova::openrouter {

// The outcome of a read.
class OpenRouterKeyRead {
public:
    enum class Kind { present, absent, unreadable };

    // A stored key; `key` is not empty.
    static OpenRouterKeyRead present(std::string key) { return OpenRouterKeyRead(Kind::present, std::move(key)); }
    // The store says no key is stored.
    static OpenRouterKeyRead absent() { return OpenRouterKeyRead(Kind::absent, {}); }
    // A key may be stored but cannot be had: the store refused, or its bytes are no usable text.
    static OpenRouterKeyRead unreadable() { return OpenRouterKeyRead(Kind::unreadable, {}); }

    Kind kind() const { return m_kind; }
    // The key of a present read; none otherwise.
    std::optional<std::string> key() const
    {
        if (m_kind != Kind::present)
            return std::nullopt;
        return m_key;
    }

    bool operator==(const OpenRouterKeyRead&) const = default;

private:
    OpenRouterKeyRead(Kind kind, std::string key) : m_kind(kind), m_key(std::move(key)) {}

    Kind m_kind;
    std::string m_key;
};

// Prints the kind and the key's length only, so a failing test never shows a key.
void PrintTo(const OpenRouterKeyRead& read, std::ostream* out);

// Synchronous and never throws. Implementations may block (the keyring talks over D-Bus):
// call them off the GUI thread.
class OpenRouterKeyStoring {
public:
    virtual ~OpenRouterKeyStoring() = default;
    virtual OpenRouterKeyRead read() const = 0;
    // True only when `key` is stored afterwards.
    virtual bool save(const std::string& key) = 0;
    // True only when no key is stored afterwards.
    virtual bool deleteKey() = 0;
};

} // namespace kestrova::openrouter
