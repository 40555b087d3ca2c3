/*
 * Shows the desktop's file chooser through the portal service and maps its replies onto Outcome
 * values. A probe first starts the service on demand (optionally), then asks for its owner, then
 * reads the FileChooser version. Each probe carries a generation number, so replies from a probe
 * that an owner change has replaced are dropped. settle() then records the result and runs the
 * whenKnown callbacks. ask() subscribes to the request's Response signal before calling OpenFile
 * or SaveFile, and keeps each request in m_pending by id; onResponse, close and failAll all remove
 * entries through finish or erase, so each answer runs at most once.
 */
#include "Kestrova/kit/file_chooser_portal.h"

#include "Kestrova/kit/local_file_url.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QList>
#include <QMetaObject>
#include <QUrl>

#include <cstdlib>
#include <utility>

namespace kestrova::app::portal_wire {

// The portal's filter list: a(sa(us)), each rule 0 for a glob pattern.
struct FilterRule {
    // Kind 0 marks a glob pattern, and it is the only kind built here.
    uint kind = 0;
    QString pattern;
};

struct Filter {
    QString name;
    QList<FilterRule> rules;
};

// Fields go out in wire order, uint then string, which gives the (us) element of the filter list.
QDBusArgument& operator<<(QDBusArgument& argument, const FilterRule& rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FilterRule& rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

// Gives (sa(us)): the rule list marshals through the QList registration in registerWireTypes().
QDBusArgument& operator<<(QDBusArgument& argument, const Filter& filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Filter& filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

} // namespace kestrova::app::portal_wire

// These declarations let QVariant::fromValue and qDBusRegisterMetaType take the wire types.
Q_DECLARE_METATYPE(kestrova::app::portal_wire::FilterRule)
Q_DECLARE_METATYPE(kestrova::app::portal_wire::Filter)

namespace kestrova::app {

namespace {

const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// The chooser's method returns at once with its request; only the Response waits for the user.
constexpr int kCallTimeoutMs = 25000;
// The chooser's own folder choice ("directory") came with version 3 of the interface.
constexpr uint kFolderVersion = 3;

void registerWireTypes()
{
    // A function-local static, so the types are registered once per process however many portals
    // are built.
    static const bool registered = [] {
        qDBusRegisterMetaType<portal_wire::FilterRule>();
        qDBusRegisterMetaType<QList<portal_wire::FilterRule>>();
        qDBusRegisterMetaType<portal_wire::Filter>();
        qDBusRegisterMetaType<QList<portal_wire::Filter>>();
        return true;
    }();
    (void)registered;
}

// A QPointer, so applicationPortal() reads null once the portal set here has been destroyed.
QPointer<FileChooserPortal>& applicationSlot()
{
    static QPointer<FileChooserPortal> portal;
    return portal;
}

// The desktop's chooser matches patterns as written; ours match a name in any case.
QString anyCase(const QString& pattern)
{
    QString result;
    bool inSet = false;
    // For example, "*.png" becomes "*.[pP][nN][gG]". Characters inside a bracket set the caller
    // wrote stay as they are, and only ASCII letters that have two cases are widened.
    for (const QChar c : pattern) {
        if (c == QLatin1Char('['))
            inSet = true;
        else if (c == QLatin1Char(']'))
            inSet = false;
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        if (!inSet && c.unicode() < 0x80 && lower != upper) {
            result += QLatin1Char('[');
            result += lower;
            result += upper;
            result += QLatin1Char(']');
        } else {
            result += c;
        }
    }
    return result;
}

// The portal takes folders as bytes with a closing NUL, so any name passes.
QByteArray folderBytes(const std::filesystem::path& folder)
{
    // Takes the path's native bytes unchanged, with no conversion through text.
    QByteArray bytes = QByteArray::fromStdString(folder.native());
    bytes.append('\0');
    return bytes;
}

// Options are added only when they apply to the kind asked for. With patterns {"*.png","*.jpg"}
// and no filter name, the single filter is named "*.png *.jpg". It is also passed as
// current_filter, so it starts selected.
QVariantMap chooserOptions(const FilePanelRequest& request, const QString& token)
{
    using Kind = FilePanelRequest::Kind;
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    if (!request.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    if (request.kind == Kind::openFiles)
        options.insert(QStringLiteral("multiple"), request.multiple);
    if (request.kind == Kind::openFolder)
        options.insert(QStringLiteral("directory"), true);
    if (request.kind == Kind::saveFile && !request.proposedName.isEmpty())
        options.insert(QStringLiteral("current_name"), request.proposedName);
    if (request.folder && !request.folder->empty())
        options.insert(QStringLiteral("current_folder"), folderBytes(*request.folder));
    if (request.kind != Kind::openFolder && !request.patterns.isEmpty()) {
        portal_wire::Filter filter;
        filter.name = request.filterName.isEmpty() ? request.patterns.join(QLatin1Char(' ')) : request.filterName;
        for (const QString& pattern : request.patterns)
            filter.rules.append({0, anyCase(pattern)});
        options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<portal_wire::Filter>{filter}));
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    }
    return options;
}

// The chosen URIs as local paths; anything that is not a local file is left out.
std::vector<std::filesystem::path> chosenPaths(const QVariant& uris)
{
    QStringList texts;
    // The uris entry may arrive still marshalled as an array or already as a string list, and both
    // forms are read.
    if (uris.metaType() == QMetaType::fromType<QDBusArgument>())
        uris.value<QDBusArgument>() >> texts;
    else
        texts = uris.toStringList();
    std::vector<std::filesystem::path> paths;
    for (const QString& text : texts) {
        const auto path = localFilePath(QUrl(text, QUrl::TolerantMode));
        if (path && path->is_absolute())
            paths.push_back(*path);
    }
    return paths;
}

} // namespace

FileChooserPortal::Options FileChooserPortal::sessionOptions()
{
    Options options;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // A portal the bus could start counts only when XDG_CURRENT_DESKTOP is set and not empty.
    options.startOnDemand = desktop && *desktop;
    return options;
}

FileChooserPortal::FileChooserPortal(QDBusConnection bus, Options options)
    : m_bus(std::move(bus)), m_options(std::move(options))
{
    registerWireTypes();
    // Without a connected bus there is no watcher, and the probe below settles at once with no
    // version.
    if (m_bus.isConnected()) {
        m_watcher = new QDBusServiceWatcher(m_options.service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        // Requests out with a portal that went away never answer: Qt's panel stands in.
        connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
            failAll();
            probe();
        });
    }
    probe();
}

FileChooserPortal::~FileChooserPortal()
{
    // close() erases the entry, so this loop ends. Answers never run from the destructor.
    while (!m_pending.empty())
        close(m_pending.begin()->first);
}

void FileChooserPortal::setApplicationPortal(FileChooserPortal* portal)
{
    applicationSlot() = portal;
}

FileChooserPortal* FileChooserPortal::applicationPortal()
{
    return applicationSlot().data();
}

// nullopt while a probe is out; false when no FileChooser version was found; folders additionally
// need version 3 or later.
std::optional<bool> FileChooserPortal::answers(FilePanelRequest::Kind kind) const
{
    if (!m_known)
        return std::nullopt;
    if (!m_version)
        return false;
    return kind != FilePanelRequest::Kind::openFolder || *m_version >= kFolderVersion;
}

void FileChooserPortal::whenKnown(QObject* context, std::function<void()> then)
{
    // When the probe has already settled, `then` runs synchronously inside this call. A null
    // context is never run later, because settle skips null QPointers.
    if (m_known) {
        then();
        return;
    }
    m_waiting.emplace_back(context, std::move(then));
}

QDBusPendingCallWatcher* FileChooserPortal::call(const QDBusMessage& message, int timeoutMs)
{
    // The watcher belongs to the portal, so calls still out go with it; each finished handler
    // calls deleteLater on its own watcher.
    return new QDBusPendingCallWatcher(m_bus.asyncCall(message, timeoutMs), this);
}

void FileChooserPortal::probe()
{
    // Raising the generation voids the replies of any earlier probe. The cleared state makes
    // answers() return nullopt until settle runs.
    const std::uint64_t generation = ++m_generation;
    m_known = false;
    m_version.reset();
    m_owner.clear();
    if (!m_bus.isConnected()) {
        settle(generation, std::nullopt, {});
        return;
    }
    if (!m_options.startOnDemand) {
        probeOwner(generation);
        return;
    }
    QDBusMessage start = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("StartServiceByName"));
    // StartServiceByName with flags 0. An error reply settles as no portal.
    start << m_options.service << uint(0);
    connect(call(start, int(m_options.probeTimeout.count())), &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                if (generation != m_generation)
                    return;
                if (done->isError())
                    settle(generation, std::nullopt, {});
                else
                    probeOwner(generation);
            });
}

void FileChooserPortal::probeOwner(std::uint64_t generation)
{
    QDBusMessage owner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("GetNameOwner"));
    owner << m_options.service;
    connect(call(owner, int(m_options.probeTimeout.count())), &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                if (generation != m_generation)
                    return;
                // An error or an empty owner name both settle as no portal.
                const QString name = done->isError() ? QString() : done->reply().arguments().value(0).toString();
                if (name.isEmpty())
                    settle(generation, std::nullopt, {});
                else
                    probeVersion(generation, name);
            });
}

// A portal without a chooser for this desktop runs without the FileChooser interface.
void FileChooserPortal::probeVersion(std::uint64_t generation, const QString& owner)
{
    // Sent to the owner's unique name, so the version comes from the same process that later calls
    // go to.
    QDBusMessage get = QDBusMessage::createMethodCall(owner, kObject, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kChooserInterface << QStringLiteral("version");
    connect(call(get, int(m_options.probeTimeout.count())), &QDBusPendingCallWatcher::finished, this,
            [this, generation, owner](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                if (generation != m_generation)
                    return;
                std::optional<uint> version;
                if (!done->isError()) {
                    bool number = false;
                    const uint value =
                        done->reply().arguments().value(0).value<QDBusVariant>().variant().toUInt(&number);
                    if (number && value > 0)
                        version = value;
                }
                settle(generation, version, owner);
            });
}

void FileChooserPortal::settle(std::uint64_t generation, std::optional<uint> version, const QString& owner)
{
    if (generation != m_generation)
        return;
    m_known = true;
    m_version = version;
    // The owner is kept only together with a version, so an empty m_owner is what makes ask()
    // fail.
    m_owner = version ? owner : QString();
    // Swapped out before running, so callbacks that add to m_waiting do not disturb this loop.
    auto waiting = std::exchange(m_waiting, {});
    for (auto& [context, then] : waiting) {
        if (context)
            then();
    }
}

std::uint64_t FileChooserPortal::ask(const FilePanelRequest& request, const QString& parentWindow, Answer answer)
{
    // Ids start at 1, and the token follows them: the first request's token is "kestrova1".
    const std::uint64_t id = ++m_nextID;
    const QString token = QStringLiteral("kestrova%1").arg(id);
    // The handle the portal will use, listened to before asking so an early answer is not missed.
    QString sender = m_bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString handle = kObject + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    m_pending.emplace(id, Pending{handle, std::move(answer)});
    // With no chooser the failure is queued, so `answer` still runs later and never inside ask().
    if (m_owner.isEmpty()) {
        QMetaObject::invokeMethod(this, [this, id] { finish(id, Outcome::failed, {}); }, Qt::QueuedConnection);
        return id;
    }
    listen(handle);
    QDBusMessage open = QDBusMessage::createMethodCall(
        m_owner, kObject, kChooserInterface,
        request.kind == FilePanelRequest::Kind::saveFile ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
    open << parentWindow << request.title << chooserOptions(request, token);
    // A call that errors finishes as failed. Otherwise the reply carries the handle the portal
    // actually uses.
    connect(call(open, kCallTimeoutMs), &QDBusPendingCallWatcher::finished, this,
            [this, id](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                auto it = m_pending.find(id);
                if (it == m_pending.end())
                    return;
                if (done->isError()) {
                    finish(id, Outcome::failed, {});
                    return;
                }
                // An older portal names its own handle.
                const QString handle = done->reply().arguments().value(0).value<QDBusObjectPath>().path();
                // When the portal's handle differs from the one predicted, the subscription moves
                // to the portal's handle.
                if (!handle.isEmpty() && handle != it->second.handle) {
                    stopListening(it->second.handle);
                    it->second.handle = handle;
                    listen(handle);
                }
            });
    return id;
}

void FileChooserPortal::close(std::uint64_t id)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    const QString handle = it->second.handle;
    m_pending.erase(it);
    // Without an owner there was neither a subscription nor a chooser to close.
    if (m_owner.isEmpty())
        return;
    stopListening(handle);
    // Close is sent without waiting for a reply.
    m_bus.send(QDBusMessage::createMethodCall(m_owner, handle, kRequestInterface, QStringLiteral("Close")));
}

void FileChooserPortal::listen(const QString& handle)
{
    // QDBusConnection::connect takes a SLOT signature string. The QDBusMessage argument gives
    // onResponse the signal's path.
    m_bus.connect(m_owner, handle, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
}

void FileChooserPortal::stopListening(const QString& handle)
{
    m_bus.disconnect(m_owner, handle, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
}

void FileChooserPortal::onResponse(uint code, const QVariantMap& results, const QDBusMessage& message)
{
    // A Response is matched to its request by object path. Only the first match is finished; a
    // path with no match is ignored.
    for (const auto& [id, pending] : m_pending) {
        if (pending.handle != message.path())
            continue;
        // Code 0 with no local file among the URIs counts as cancelled.
        if (code == 0) {
            // Only local files can be used; a choice of none of them is no choice.
            auto chosen = chosenPaths(results.value(QStringLiteral("uris")));
            const Outcome outcome = chosen.empty() ? Outcome::cancelled : Outcome::chosen;
            finish(id, outcome, std::move(chosen));
        } else {
            // 1: the user cancelled; anything else ended the chooser some other way.
            finish(id, code == 1 ? Outcome::cancelled : Outcome::failed, {});
        }
        return;
    }
}

void FileChooserPortal::finish(std::uint64_t id, Outcome outcome, std::vector<std::filesystem::path> chosen)
{
    auto it = m_pending.find(id);
    // An id that is no longer pending is ignored, so a second finish for the same id does nothing.
    if (it == m_pending.end())
        return;
    // The entry is erased before `answer` runs, so a close(id) from inside the answer finds
    // nothing.
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    // A subscription exists only while there is an owner.
    if (!m_owner.isEmpty())
        stopListening(pending.handle);
    if (pending.answer)
        pending.answer(outcome, std::move(chosen));
}

void FileChooserPortal::failAll()
{
    // The ids are copied first because finish() erases from m_pending.
    std::vector<std::uint64_t> ids;
    for (const auto& entry : m_pending)
        ids.push_back(entry.first);
    for (const std::uint64_t id : ids)
        finish(id, Outcome::failed, {});
}

} // namespace kestrova::app
