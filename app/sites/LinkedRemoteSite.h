#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <expected>
#include <functional>
#include <memory>

namespace zenk {

class KestroSite;

// The loaded remote site of a deployment service; the sites model keeps it
// and reads none of its fields.
class RemoteSite
{
public:
    virtual ~RemoteSite() = default;
};

// Errors of the deployment-service clients, with the cases they report.
struct RemoteSiteError
{
    enum class Service { Brennock, Plumet, Other };
    enum class Case { InvalidIntegration, InvalidSite, DataParsingError, ApiError, Unauthorized, ScopeRejected, Unknown };
    Service service = Service::Other;
    Case errorCase = Case::Unknown;
    QString text; // the carried text, or the description of an Other error

    // The sentence shown to the user for this error.
    QString displayText() const;
};

// A type-erased linked deployment.
struct AnyLinkedRemoteSite
{
    std::function<QString()> getType;
    std::function<QString()> getName;
    std::function<QVariant()> getId;
    using Loaded = std::function<void(const std::expected<std::shared_ptr<RemoteSite>, RemoteSiteError> &)>;
    // Asynchronous on the calling thread (the main thread), holding no thread while it
    // waits: `done` is called there once, or never when `owner` is destroyed first (its
    // requests are cut off then).
    std::function<void(QObject *owner, Loaded done)> loadRemoteSite;
};

// A deployment-service client that knows which deployments a local site is
// linked to. The real clients register themselves in SitesHooks.
class RetrievesLinkedRemoteSitesProtocol
{
public:
    virtual ~RetrievesLinkedRemoteSitesProtocol() = default;
    using Listed = std::function<void(const QList<AnyLinkedRemoteSite> &)>;
    // Asynchronous on the main thread like a load: `done` once (an empty list when
    // something failed), or never when `owner` is destroyed first.
    virtual void linkedRemoteSites(const KestroSite &site, QObject *owner, Listed done) = 0;
};

} // namespace zenk
