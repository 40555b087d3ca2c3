// Keeps a trim surface on the editor's range and hands the user's visual trim back: the
// bounds follow the range texts, the playhead is kept inside them, a raised request counter
// opens the trim handles once, and their outcome leaves as a Trim (or none) through the
// event loop. It never changes the editor's state itself; everything goes through the two
// callbacks of the value it is given.
#pragma once

#include "Kestrova/trim/video/trim_surface.h"
#include "converter_engine/conversion_options.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::app {

class MainExecutor;

// What the editor hands the preview at each of its updates.
struct TrimPreviewValue {
    using Readiness = std::function<void(bool ready, std::optional<std::string> message)>;
    using TrimResult = std::function<void(std::optional<engine::Trim> trim)>;

    double duration = 0;   // seconds of the source
    std::string start;     // empty: the beginning
    std::string end;       // empty: the end
    long long trimRequest = 0; // each new value asks once for the handles
    Readiness onReadiness;
    TrimResult onTrim;
};

// GUI thread only. The surface must outlive the coordinator or be let go by dismantle() first;
// `executor` must outlive both.
class PreviewCoordinator {
public:
    PreviewCoordinator(TrimSurface& surface, MainExecutor& executor);
    PreviewCoordinator(const PreviewCoordinator&) = delete;
    PreviewCoordinator& operator=(const PreviewCoordinator&) = delete;
    ~PreviewCoordinator();

    // Starts reporting readiness for the surface's item (never, when it has none).
    void make(const TrimPreviewValue& value);
    // Applies a changed range and acts on a new request; nothing while the handles are open.
    void update(const TrimPreviewValue& value);
    // Stops reporting; a trim that ends later is dropped. Pauses and lets go of the item.
    void dismantle();

    bool isTrimming() const;

private:
    struct State;
    void applyRange(const TrimPreviewValue& value);
    void actOnRequest(const TrimPreviewValue& value);

    MainExecutor& m_executor;
    std::shared_ptr<State> m_state;
};

} // namespace kestrova::app
