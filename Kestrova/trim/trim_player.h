// What the trim editor asks of its preview player: where the playhead is, pause, and an exact
// seek. The preview supplies the real one.
#pragma once

namespace kestrova::app {

// GUI thread only.
class TrimPlayer {
public:
    virtual ~TrimPlayer() = default;
    // Seconds from the start of the video; may be anything a player reports (NaN included).
    virtual double positionSeconds() const = 0;
    virtual void pause() = 0;
    // Lands exactly on `seconds`, no tolerance either side.
    virtual void seekExactly(double seconds) = 0;
};

} // namespace kestrova::app
