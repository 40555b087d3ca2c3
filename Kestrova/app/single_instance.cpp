/*
 * Makes one process the owner of the application's session-bus name and hands later launches to
 * it. claim exports an org.freedesktop.Application object, then tries to take the name without
 * queueing; the owner serves Activate, Open and ActivateAction by calling the handlers passed to
 * claim. A later launch instead sends its items as Open, or Activate when it has none, and reports
 * itself forwarded once the owner replies. Launch arguments become items by keeping own-scheme
 * links as given and turning every other argument into an absolute file URL.
 */
#include "Kestrova/app/single_instance.h"

#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/local_file_url.h"
#include "kestrova_base/log/logger.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QUrl>

namespace kestrova::app {

namespace {

bool hasOwnScheme(const QString& text)
{
    // The match ignores case, so "KESTROVA:" counts too.
    return text.startsWith(QStringLiteral("kestrova:"), Qt::CaseInsensitive);
}

const base::Logger& log()
{
    return base::categoryLogger(base::LogCategory::handoff);
}

} // namespace

// The exported object: org.freedesktop.Application's three methods.
class ApplicationAdaptor final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // Parented to the owner, so it is destroyed with it; the owner's handlers are read at each
    // call, so those stored by claim are the ones used.
    ApplicationAdaptor(SingleInstance& owner) : QObject(&owner), m_owner(owner) {}

public slots:
    void Activate(const QVariantMap& platformData)
    {
        Q_UNUSED(platformData);
        // With no handler set the call does nothing but still gets its reply.
        if (m_owner.m_handlers.activate)
            m_owner.m_handlers.activate();
    }
    void Open(const QStringList& uris, const QVariantMap& platformData)
    {
        Q_UNUSED(platformData);
        std::vector<std::string> items;
        // Each URI is passed on as UTF-8 bytes.
        for (const QString& uri : uris)
            items.push_back(uri.toStdString());
        if (m_owner.m_handlers.open)
            m_owner.m_handlers.open(items);
    }
    void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData)
    {
        Q_UNUSED(name);
        Q_UNUSED(parameter);
        // Actions are not told apart: any action name just activates.
        Activate(platformData);
    }

private:
    SingleInstance& m_owner;
};

// Empty arguments are skipped; relative ones are resolved against workingDirectory and normalized,
// e.g. "../a.mp4" from /home/u/v gives /home/u/a.mp4.
std::vector<std::filesystem::path> openedPaths(const QStringList& arguments,
                                               const std::filesystem::path& workingDirectory)
{
    std::vector<std::filesystem::path> paths;
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        std::filesystem::path path = textPath(argument);
        paths.push_back(path.is_absolute() ? path.lexically_normal() : (workingDirectory / path).lexically_normal());
    }
    return paths;
}

std::vector<std::string> forwardedItems(const QStringList& arguments, const std::filesystem::path& workingDirectory)
{
    std::vector<std::string> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(textPath(argument).string());
    return forwardedArgumentItems(bytes, workingDirectory);
}

std::vector<std::string> forwardedArgumentItems(const std::vector<std::string>& arguments,
                                                const std::filesystem::path& workingDirectory)
{
    std::vector<std::string> items;
    std::vector<std::filesystem::path> paths;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        const std::filesystem::path path(argument);
        // A file that happens to be named like a link stays a file.
        std::error_code error;
        // A link is passed through only when no file of that name exists; an error while checking
        // counts as not existing.
        if (hasOwnScheme(QString::fromUtf8(argument)) && !std::filesystem::exists(path, error)) {
            items.push_back(argument);
            continue;
        }
        paths.push_back(path.is_absolute() ? path.lexically_normal() : (workingDirectory / path).lexically_normal());
    }
    // Built from the name's bytes, never through text, so an undecodable name is kept exactly.
    for (const auto& path : paths)
        items.push_back(localFileURL(path).toString(QUrl::FullyEncoded).toStdString());
    return items;
}

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

SingleInstance::~SingleInstance()
{
    // Only the owner unregisters, so a forwarding launch leaves the running owner's name and
    // object alone.
    if (m_ownsName) {
        m_bus.unregisterObject(QString::fromLatin1(kApplicationObjectPath));
        m_bus.unregisterService(QString::fromLatin1(kApplicationBusName));
    }
}

SingleInstance::Role SingleInstance::claim(const std::vector<std::string>& items, Handlers handlers)
{
    m_handlers = std::move(handlers);
    // Without a usable session bus the app runs alone, with no handoff.
    if (!m_bus.isConnected() || !m_bus.interface())
        return Role::alone;
    const QString name = QString::fromLatin1(kApplicationBusName);
    // The object first, so that a call arriving the moment the name is ours finds it.
    auto* adaptor = new ApplicationAdaptor(*this);
    // If the object cannot be exported, the name is not taken, since nothing could serve calls to
    // it.
    if (!m_bus.registerObject(QString::fromLatin1(kApplicationObjectPath), adaptor, QDBusConnection::ExportAllSlots))
        return Role::alone;
    // DontQueueService makes the request fail at once when another process holds the name, instead
    // of waiting in line for it; DontAllowReplacement keeps a later process from taking it over.
    const auto reply = m_bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_ownsName = true;
        return Role::primary;
    }
    // The object is withdrawn from the bus before its adaptor is deleted.
    m_bus.unregisterObject(QString::fromLatin1(kApplicationObjectPath));
    delete adaptor;

    QDBusMessage call;
    // No items means a plain launch, which only activates the running instance.
    if (items.empty()) {
        call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kApplicationObjectPath),
                                              QString::fromLatin1(kApplicationInterface), QStringLiteral("Activate"));
        call << QVariantMap{};
    } else {
        QStringList uris;
        for (const auto& item : items)
            uris.push_back(QString::fromStdString(item));
        call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kApplicationObjectPath),
                                              QString::fromLatin1(kApplicationInterface), QStringLiteral("Open"));
        call << uris << QVariantMap{};
    }
    // Blocks for up to 10000 ms for the owner's reply; a timeout or an error reply leads to
    // running alone.
    const QDBusMessage answer = m_bus.call(call, QDBus::Block, 10000);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return Role::forwarded;
    log().error("could not hand the launch to the running instance: %{public}s",
                answer.errorName().toStdString());
    return Role::alone;
}

} // namespace kestrova::app

#include "single_instance.moc"
