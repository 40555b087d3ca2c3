/*
 * Maps a job kind to the chooser action it came from, rebuilds a kind around a new trim, and turns
 * the kinds the media engine runs directly into an engine task. Each function branches over the
 * six alternatives of JobKind::value. A new alternative therefore needs a lambda in actionID and
 * replacingTrim, where std::visit over Overloaded does not compile without one, and a decision in
 * mediaTaskOf, whose chain of get_if falls through to nullopt.
 */
#include "Kestrova/queue/job_kind.h"

#include "kestrova_base/overloaded.h"

namespace kestrova::app {

// Convert and Join both map to the action of their preset id, so a join and a conversion with the
// same preset share one ActionID; the other four map to their fixed actions.
ActionID JobKind::actionID() const
{
    return std::visit(base::Overloaded{
                          [](const Convert& c) { return ActionID::preset(c.preset.id()); },
                          [](const Join& j) { return ActionID::preset(j.preset.id()); },
                          [](const ExtractAudio&) { return ActionID::extractAudio(); },
                          [](const FastCut&) { return ActionID::fastCut(); },
                          [](const Transcribe&) { return ActionID::transcribe(); },
                          [](const Frames&) { return ActionID::frames(); },
                      },
                      value);
}

// Each case copies the kind and assigns the whole Trim to the one field that holds it, so a side
// left empty in `trim` clears that side instead of keeping the old value.
JobKind replacingTrim(const JobKind& kind, const engine::Trim& trim)
{
    return std::visit(base::Overloaded{
                          [&](const JobKind::Convert& c) {
                              // The preset is rebuilt from its id, display name, suffix and
                              // extension around a copy of its options that carries the new trim;
                              // the id is kept, so actionID() of the result is unchanged.
                              const engine::Preset& p = c.preset;
                              engine::ConversionOptions options = p.options();
                              options.trim = trim;
                              return JobKind{JobKind::Convert{engine::Preset(p.id(), p.displayName(), options,
                                                                             p.filenameSuffix(), p.fileExtension())}};
                          },
                          [&](const JobKind::Join& j) { return JobKind{j}; },
                          [&](const JobKind::ExtractAudio& e) {
                              JobKind::ExtractAudio copy = e;
                              copy.options.trim = trim;
                              return JobKind{copy};
                          },
                          [&](const JobKind::FastCut&) { return JobKind{JobKind::FastCut{trim}}; },
                          [&](const JobKind::Transcribe& t) {
                              // A transcription keeps its trim inside its request, so only that
                              // field of the copied request changes.
                              JobKind::Transcribe copy = t;
                              copy.request.trim = trim;
                              return JobKind{copy};
                          },
                          [&](const JobKind::Frames& f) {
                              JobKind::Frames copy = f;
                              copy.options.trim = trim;
                              return JobKind{copy};
                          },
                      },
                      kind.value);
}

// A join passes its ranges and the removing flag, so the engine either keeps or drops those
// ranges.
std::optional<engine::MediaTask> mediaTaskOf(const JobKind& kind)
{
    if (const auto* c = std::get_if<JobKind::Convert>(&kind.value))
        return engine::MediaTask::convert(c->preset);
    if (const auto* j = std::get_if<JobKind::Join>(&kind.value))
        return engine::MediaTask::join(j->preset, j->ranges, j->removing);
    if (const auto* e = std::get_if<JobKind::ExtractAudio>(&kind.value))
        return engine::MediaTask::extractAudio(e->options);
    if (const auto* f = std::get_if<JobKind::FastCut>(&kind.value))
        return engine::MediaTask::fastCut(f->trim);
    // Transcribe and Frames reach this point: they have no engine task.
    return std::nullopt;
}

} // namespace kestrova::app
