// What the update wrapper needs of an updater: a user-initiated check, two observable flags
// and four callbacks. The notify-only feed checker is the one implementation in the app.
#pragma once

#include <QObject>
#include <QUrl>

#include <optional>
#include <string>

namespace kestrova::app {

// A release that the feed offers.
struct UpdateItem {
    std::string displayVersion;
    std::optional<std::string> build;
    QUrl page; // https only
    bool operator==(const UpdateItem&) const = default;
};

// Why a check ended early: a domain ("curl", "HTTP", "UpdateFeed"), a code in it and a
// description that the log keeps private.
struct UpdateError {
    std::string domain;
    long code = 0;
    std::string description;
    bool operator==(const UpdateError&) const = default;
};

// The updater's callbacks; all of them arrive on the GUI thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual void didFindValidUpdate(const UpdateItem& item) = 0;
    virtual void willDownloadUpdate(const std::optional<QUrl>& downloadUrl) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void didAbortWithError(const UpdateError& error) = 0;
};

// The updater behind UpdaterModel. GUI thread only; flag changes are signalled there.
class UpdateBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False when the updater was created without being started; it then never checks.
    virtual bool isStarted() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    // Does nothing while canCheckForUpdates is false.
    virtual void checkForUpdates() = 0;

signals:
    void canCheckForUpdatesChanged(bool value);
    void automaticallyChecksForUpdatesChanged(bool value);
};

} // namespace kestrova::app
