/*
 * Connects the editor's trim preview values to a TrimSurface. update applies each new valid range
 * to the surface's ends and, when the trim request counter changes, starts a trimming session
 * whose result reaches onTrim through the executor. make turns the surface's status into readiness
 * reports. Callbacks hold State only through a weak_ptr and check isActive, so after the
 * coordinator is destroyed or dismantled they do nothing. While a session runs, update records
 * only the readiness callback.
 */
#include "Kestrova/trim/preview_coordinator.h"

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/trim/preview_bounds.h"
#include "Kestrova/trim/preview_texts.h"

#include <cmath>
#include <utility>

namespace kestrova::app {

struct PreviewCoordinator::State {
    TrimSurface* surface = nullptr; // cleared by dismantle()
    // Compared with each value's trimRequest; a value whose counter equals the last one seen
    // starts nothing, including the initial 0.
    long long lastRequest = 0;
    // The texts last applied to the surface; cleared after each session so the editor's range is
    // applied again.
    std::optional<std::pair<std::string, std::string>> lastRange;
    bool isTrimming = false;
    bool isActive = true;
    TrimPreviewValue::Readiness onReadiness;
};

PreviewCoordinator::PreviewCoordinator(TrimSurface& surface, MainExecutor& executor)
    : m_executor(executor)
    , m_state(std::make_shared<State>())
{
    m_state->surface = &surface;
}

PreviewCoordinator::~PreviewCoordinator()
{
    if (m_state->isActive)
        dismantle();
}

bool PreviewCoordinator::isTrimming() const
{
    return m_state->isTrimming;
}

void PreviewCoordinator::make(const TrimPreviewValue& value)
{
    m_state->onReadiness = value.onReadiness;
    TrimSurface& surface = *m_state->surface;
    // Without an item no status observer is installed.
    if (!surface.hasItem())
        return;
    std::weak_ptr<State> weak = m_state;
    surface.observeStatus([weak](PreviewStatus status) {
        auto state = weak.lock();
        if (!state || !state->isActive || !state->surface || !state->onReadiness)
            return;
        // Ready needs both the ready status and a surface able to begin trimming.
        const bool ready = status == PreviewStatus::ready && state->surface->canBeginTrimming();
        std::optional<std::string> message;
        if (status == PreviewStatus::failed)
            message = std::string(kPreviewUnavailableText);
        // A copy: the callback may replace itself through a new update.
        auto report = state->onReadiness;
        report(ready, std::move(message));
    });
}

void PreviewCoordinator::update(const TrimPreviewValue& value)
{
    if (!m_state->isActive)
        return;
    m_state->onReadiness = value.onReadiness;
    if (m_state->isTrimming)
        return;
    applyRange(value);
    actOnRequest(value);
}

void PreviewCoordinator::applyRange(const TrimPreviewValue& value)
{
    std::pair<std::string, std::string> range{value.start, value.end};
    // Identical texts are skipped; an unusable range is not recorded, so the same texts are tried
    // again.
    if (m_state->lastRange == range)
        return;
    const auto bounds = playbackBounds(value.start, value.end, value.duration);
    if (!bounds)
        return; // tried again at the next update
    m_state->lastRange = std::move(range);
    TrimSurface& surface = *m_state->surface;
    if (!surface.hasItem())
        return;
    const auto [lower, upper] = *bounds;
    surface.setReverseEnd(lower);
    surface.setForwardEnd(upper);
    const double now = surface.currentTime();
    // A current time outside the half-open range seeks to its start: with range 10 to 20, a time
    // of 20 seeks to 10. A NaN time is left alone.
    if (!std::isnan(now) && (now < lower || now >= upper))
        surface.seekExact(lower);
}

void PreviewCoordinator::actOnRequest(const TrimPreviewValue& value)
{
    if (value.trimRequest == m_state->lastRequest)
        return;
    // Recorded before the check, so a request that cannot start is not retried by the next update.
    m_state->lastRequest = value.trimRequest;
    TrimSurface& surface = *m_state->surface;
    if (!surface.canBeginTrimming()) {
        // The refusal is posted rather than called directly, so onTrim always runs later through
        // the executor.
        m_executor.post([onTrim = value.onTrim] {
            if (onTrim)
                onTrim(std::nullopt);
        });
        return;
    }
    // Set before pausing, so updates during the session leave the surface's ends alone.
    m_state->isTrimming = true;
    surface.pause();
    std::weak_ptr<State> weak = m_state;
    surface.beginTrimming([weak, &executor = m_executor, onTrim = value.onTrim, duration = value.duration](bool confirmed) {
        executor.post([weak, onTrim, duration, confirmed] {
            auto state = weak.lock();
            if (!state || !state->isActive)
                return;
            state->isTrimming = false;
            state->lastRange.reset(); // the next update applies the editor's range again
            std::optional<engine::Trim> trim;
            // An unconfirmed session, or one whose item is gone, reports no trim.
            if (confirmed && state->surface && state->surface->hasItem())
                trim = trimFromBounds(state->surface->reverseEnd(), state->surface->forwardEnd(), duration);
            if (onTrim)
                onTrim(std::move(trim));
        });
    });
}

void PreviewCoordinator::dismantle()
{
    if (!m_state->isActive)
        return;
    m_state->isActive = false;
    m_state->onReadiness = nullptr;
    // Taking the pointer out makes a second dismantle a no-op, and the observer is dropped before
    // the surface is released.
    if (TrimSurface* surface = std::exchange(m_state->surface, nullptr)) {
        surface->observeStatus({});
        surface->release();
    }
}

} // namespace kestrova::app
