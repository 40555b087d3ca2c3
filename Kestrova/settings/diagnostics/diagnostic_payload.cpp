/*
 * Names a delivered diagnostic by the kinds it holds, giving the text that diagnostic_reporter.cpp
 * puts into each stored report's file name.
 */
#include "Kestrova/settings/diagnostics/diagnostic_payload.h"

namespace kestrova::app {

std::string diagnosticKindsText(const DiagnosticPayload& payload)
{
    std::string kinds;
    const auto add = [&kinds](bool present, const char* word) {
        if (!present)
            return;
        if (!kinds.empty())
            kinds += '-';
        kinds += word;
    };
    // The call order fixes the order of the words, e.g. crash and hang give "crash-hang".
    add(payload.crash, "crash");
    add(payload.hang, "hang");
    add(payload.cpu, "cpu");
    add(payload.disk, "disk");
    return kinds.empty() ? "other" : kinds;
}

} // namespace kestrova::app
