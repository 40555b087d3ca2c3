/*
 * Writes queue and trim editor events to the shared trim diagnostics log with the gui role and no
 * plan; queue events get scope none, editor events keep their own scope.
 */
#include "Kestrova/trim/logged_trim_diagnostics.h"

#include "presets_model/trim_diagnostics.h"

namespace kestrova::app {

namespace {

// The id as uppercase text without braces.
std::string upperIdText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

} // namespace

void LoggedTrimDiagnostics::record(const TrimDiagnosticsEvent& event)
{
    namespace TD = presets::TrimDiagnostics;
    TD::record(event.operation, event.outcome, upperIdText(event.id), TD::Role::gui, TD::Scope::none, event.count,
               std::nullopt, event.error);
}

void LoggedTrimDiagnostics::record(const TrimEditorEvent& event)
{
    namespace TD = presets::TrimDiagnostics;
    TD::record(event.operation, event.outcome, upperIdText(event.id), TD::Role::gui, event.scope, event.count,
               std::nullopt, event.error);
}

} // namespace kestrova::app
