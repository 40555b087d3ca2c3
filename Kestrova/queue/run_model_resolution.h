// Which transcription model a run would use, as the transcription settings resolve it.
#pragma once

#include <string>
#include <variant>

namespace kestrova::app {

struct ActiveModelResolution {
    struct Active {
        std::string id;
        bool operator==(const Active&) const = default;
    };
    struct FellBack {
        std::string to;
        std::string from;
        bool operator==(const FellBack&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    std::variant<Active, FellBack, None> value = None{};
    bool operator==(const ActiveModelResolution&) const = default;
};

} // namespace kestrova::app
