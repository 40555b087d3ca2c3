#include "Kestrova/trim/logged_trim_diagnostics.h"

#include "presets_model/trim_diagnostics.h"

namespace kestrova::app {

void LoggedTrimDiagnostics::record(const TrimDiagnosticsEvent& event)
{
    namespace TD = presets::TrimDiagnostics;
    std::optional<TD::Error> error;
    if (event.error)
        error = TD::Error{*event.error};
    TD::record(event.operation, event.outcome, event.id.toString(QUuid::WithoutBraces).toUpper().toStdString(),
               TD::Role::gui, TD::Scope::none, event.count, std::nullopt, error);
}

} // namespace kestrova::app
