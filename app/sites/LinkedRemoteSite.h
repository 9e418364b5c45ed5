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
    // Blocking load; the model runs it off the main thread. Its requests end when `owner`
    // (made on the main thread by whoever asked) is destroyed.
    std::function<std::expected<std::shared_ptr<RemoteSite>, RemoteSiteError>(const QPointer<QObject> &owner)> loadRemoteSite;
};

// A deployment-service client that knows which deployments a local site is
// linked to. The real clients register themselves in SitesHooks.
class RetrievesLinkedRemoteSitesProtocol
{
public:
    virtual ~RetrievesLinkedRemoteSitesProtocol() = default;
    // Blocking; never fails (an empty list instead).
    virtual QList<AnyLinkedRemoteSite> linkedRemoteSites(const KestroSite &site) = 0;
};

} // namespace zenk
