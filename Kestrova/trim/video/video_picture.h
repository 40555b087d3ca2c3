// A decoded picture of the video preview and the feed that carries the newest one to a view.
// Pictures come from the player module: converting one into an image runs on the caller's
// thread, at the size the caller asks for, so a view fits only the frames it shows.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include <memory>

namespace kestrova::app {

// Any thread; immutable once made.
class DecodedPicture {
public:
    virtual ~DecodedPicture() = default;
    virtual QSize size() const = 0;
    // Fitted into `bounds` keeping its aspect ratio, in a 32-bit RGB format; null for empty bounds.
    virtual QImage fitted(QSize bounds) const = 0;
    // At its own size.
    virtual QImage full() const = 0;
};

// Null for no picture (the view shows black).
using VideoPicture = std::shared_ptr<const DecodedPicture>;

// Hands the newest picture to whoever listens, on the thread that sets it: listeners connect
// directly and must be safe on any thread.
class PictureFeed final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void setPicture(const kestrova::app::VideoPicture& picture);

signals:
    void pictureChanged(const kestrova::app::VideoPicture& picture);
};

} // namespace kestrova::app
