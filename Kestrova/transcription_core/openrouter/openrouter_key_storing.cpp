// The key read's printer for test failures.
#include "Kestrova/transcription_core/openrouter/openrouter_key_storing.h"

#include <ostream>

namespace kestrova::openrouter {

// Only the kind reaches the stream, plus the key's byte count for a present read. key() is
// dereferenced only in the present case, where it always holds a value.
void PrintTo(const OpenRouterKeyRead& read, std::ostream* out)
{
    switch (read.kind()) {
    case OpenRouterKeyRead::Kind::present:
        *out << "present(" << read.key()->size() << " bytes)";
        return;
    case OpenRouterKeyRead::Kind::absent:
        *out << "absent";
        return;
    case OpenRouterKeyRead::Kind::unreadable:
        *out << "unreadable";
        return;
    }
}

} // namespace kestrova::openrouter
