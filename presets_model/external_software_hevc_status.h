// Where the preset store stands with an external software H.265 toolchain.
#pragma once

#include "converter_engine/external_software_hevc_toolchain.h"

#include <string>
#include <variant>

namespace kestrova::presets {

// A validated toolchain: the only state in which external tools are handed out.
struct ExternalSoftwareHEVCReady {
    engine::ExternalSoftwareHEVCToolchain toolchain;
    bool operator==(const ExternalSoftwareHEVCReady&) const = default;
};
// The recorded toolchain has changed since it was validated.
struct ExternalSoftwareHEVCChanged {
    std::string message;
    bool operator==(const ExternalSoftwareHEVCChanged&) const = default;
};
struct ExternalSoftwareHEVCFailed {
    std::string message;
    bool operator==(const ExternalSoftwareHEVCFailed&) const = default;
};
struct ExternalSoftwareHEVCNotConfigured {
    bool operator==(const ExternalSoftwareHEVCNotConfigured&) const = default;
};
// Recorded, not (yet) confirmed.
struct ExternalSoftwareHEVCChecking {
    bool operator==(const ExternalSoftwareHEVCChecking&) const = default;
};

using ExternalSoftwareHEVCStatus =
    std::variant<ExternalSoftwareHEVCReady, ExternalSoftwareHEVCChanged, ExternalSoftwareHEVCFailed,
                 ExternalSoftwareHEVCNotConfigured, ExternalSoftwareHEVCChecking>;

} // namespace kestrova::presets
