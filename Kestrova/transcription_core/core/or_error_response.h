// The body of a failed request to the transcription service; every member optional. It sits
// here, below the service client, because the error-body verdict reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::transcription {

struct ORErrorResponse {
    struct Metadata {
        std::optional<std::string> provider_name;
        bool operator==(const Metadata&) const = default;
    };
    struct Error {
        // A string as it stands, an integer as its decimal text, any other JSON kind as "".
        std::optional<std::string> code;
        std::optional<std::string> message;
        std::optional<Metadata> metadata;
        bool operator==(const Error&) const = default;
    };
    std::optional<Error> error;
    bool operator==(const ORErrorResponse&) const = default;

    // Absent when the bytes are not a JSON object of this shape (or nest too deep); unknown keys
    // are ignored.
    static std::optional<ORErrorResponse> decode(std::string_view body);
};

} // namespace kestrova::transcription
