// One delivered diagnostic: which kinds it holds and its JSON, stored unchanged.
#pragma once

#include <string>

namespace kestrova::app {

struct DiagnosticPayload {
    bool crash = false;
    bool hang = false;
    bool cpu = false;
    bool disk = false;
    std::string json;

    bool operator==(const DiagnosticPayload&) const = default;
};

// The kinds present, in the order crash, hang, cpu, disk, joined by "-"; "other" for none.
std::string diagnosticKindsText(const DiagnosticPayload& payload);

} // namespace kestrova::app
