#include "desktop/LocalDomainResolution.h"

#include "sites/KestroConfig.h"
#include "sites/KestroSiteLoader.h"
#include "startup/HelperInstallation.h"

#include "platform/helperproto/XPCClient.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <future>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace zenk {

namespace {

LocalNameLookup systemLookUp(const QByteArray& host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return {LocalNameLookup::Outcome::notFound, {}};
    QString first;
    bool loopback = false;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = entry->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
        if (!::inet_ntop(entry->ai_family, address, text, sizeof(text)))
            continue;
        const QString shown = QString::fromLatin1(text);
        if (first.isEmpty())
            first = shown;
        loopback = loopback || shown == QLatin1String("127.0.0.1");
    }
    ::freeaddrinfo(found);
    if (loopback)
        return {LocalNameLookup::Outcome::resolves, {}};
    return {LocalNameLookup::Outcome::otherAddress, first};
}

QString helperFix()
{
    return QStringLiteral("Restart Zenk and allow the helper when it asks, or install it in a terminal: ")
           + SystemHelperInstallation::manualInstallCommand();
}

} // namespace

LocalNameLookup lookUpLocalName(const QString& host, std::chrono::milliseconds limit)
{
    auto result = std::make_shared<std::promise<LocalNameLookup>>();
    std::future<LocalNameLookup> answer = result->get_future();
    std::thread([result, name = host.toUtf8()] { result->set_value(systemLookUp(name)); }).detach();
    if (answer.wait_for(limit) != std::future_status::ready)
        return {LocalNameLookup::Outcome::timedOut, {}};
    return answer.get();
}

LocalDomainAvailability describeLocalDomainResolution(const LocalDomainProbe& probe)
{
    using Outcome = LocalNameLookup::Outcome;
    using Route = LocalHostNamesReply::Route;
    if (probe.host.isEmpty() || probe.lookup.outcome == Outcome::resolves)
        return {};
    const QString& host = probe.host;
    LocalDomainAvailability result;
    result.statusLine = probe.lookup.outcome == Outcome::otherAddress
        ? QStringLiteral("%1 leads to %2, not to this computer").arg(host, probe.lookup.address)
        : QStringLiteral("%1 does not reach this computer").arg(host);
    if (probe.lookup.outcome == Outcome::otherAddress) {
        result.detail = QStringLiteral("Another entry for %1 comes first, in /etc/hosts or from a name server, so the "
                                       "browser does not reach Zenk. Remove that entry.")
                            .arg(host);
        return result;
    }
    const QString lookup = probe.lookup.outcome == Outcome::timedOut
        ? QStringLiteral("Looking up %1 did not end within 5 seconds. ").arg(host)
        : QStringLiteral("This computer cannot look up %1, so no browser, preview or tool reaches your sites. ").arg(host);
    if (!probe.route) {
        result.detail = lookup
            + QStringLiteral("Zenk's helper, which routes names ending in .test to this computer, did not answer (%1). ")
                  .arg(probe.helperError)
            + helperFix();
        return result;
    }
    switch (*probe.route) {
    case Route::resolved:
        result.detail = lookup
            + QStringLiteral("systemd-resolved sends names ending in .test to Zenk's name server on 127.0.0.1, which "
                             "did not answer. Start DNSMasq in Services; if it runs, restart systemd-resolved: "
                             "sudo systemctl restart systemd-resolved");
        break;
    case Route::networkManager:
        result.detail = lookup
            + QStringLiteral("NetworkManager's dnsmasq has Zenk's entry for .test but has not read it yet. Reload it: "
                             "sudo systemctl reload NetworkManager");
        break;
    case Route::hosts:
        result.detail = lookup
            + QStringLiteral("This system runs neither systemd-resolved nor NetworkManager's dnsmasq, so Zenk's helper "
                             "lists your sites in /etc/hosts; the system's look-ups do not read that file. Put \"files\" "
                             "first on the \"hosts:\" line of /etc/nsswitch.conf.");
        break;
    }
    return result;
}

QStringList localSiteHostNames(const QStringList& siteNames, const QString& tld)
{
    QStringList names;
    for (const QString& site : siteNames) {
        const QString host = (site + u'.' + tld).toLower();
        if (isLocalSiteHostName(host) && !names.contains(host))
            names.append(host);
    }
    return names;
}

LocalDomainResolution::Probes LocalDomainResolution::systemProbes()
{
    Probes probes;
    probes.hostNames = [] {
        QStringList sites;
        for (const KestroSitePtr& site : KestroSiteLoader().loadSites())
            sites.append(site->site());
        return localSiteHostNames(sites, KestroConfig::load().tld);
    };
    probes.sendToHelper = [](const QStringList& names) -> std::expected<LocalHostNamesReply::Route, QString> {
        auto reply = XPCClientHelper::shared().client.sendSync(localHostNamesRoute, LocalHostNamesMessage{names}, 10000);
        if (!reply)
            return std::unexpected(reply.error().toString());
        return reply->route;
    };
    probes.lookUp = [](const QString& host) { return lookUpLocalName(host, std::chrono::seconds(5)); };
    return probes;
}

LocalDomainResolution& LocalDomainResolution::shared()
{
    static auto* instance = new LocalDomainResolution();
    return *instance;
}

LocalDomainResolution::LocalDomainResolution(Probes probes, QObject* parent)
    : QObject(parent)
    , m_probes(std::move(probes))
{
    m_recheck.setSingleShot(true);
    m_recheck.setInterval(std::chrono::seconds(30));
    connect(&m_recheck, &QTimer::timeout, this, &LocalDomainResolution::check);
}

LocalDomainResolution::~LocalDomainResolution() = default;

void LocalDomainResolution::setRecheckInterval(std::chrono::milliseconds interval)
{
    m_recheck.setInterval(interval);
}

void LocalDomainResolution::check()
{
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    m_recheck.stop();
    QPointer<LocalDomainResolution> self(this);
    QThreadPool::globalInstance()->start([self, probes = m_probes] {
        LocalDomainProbe probe;
        const QStringList names = probes.hostNames ? probes.hostNames() : QStringList{};
        if (!names.isEmpty()) {
            // The helper first: its answer (and the hosts file it may write) comes before
            // the look-up that depends on it.
            auto route = probes.sendToHelper ? probes.sendToHelper(names)
                                             : std::expected<LocalHostNamesReply::Route, QString>(
                                                   std::unexpected(QStringLiteral("no helper")));
            if (route)
                probe.route = *route;
            else
                probe.helperError = route.error();
            probe.host = names.first();
            probe.lookup = probes.lookUp ? probes.lookUp(probe.host) : LocalNameLookup{};
        }
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(application, [self, probe] {
                if (self)
                    self->publish(probe);
            }, Qt::QueuedConnection);
        }
    });
}

void LocalDomainResolution::publish(const LocalDomainProbe& probe)
{
    m_running = false;
    const LocalDomainAvailability next = describeLocalDomainResolution(probe);
    if (next != m_current) {
        m_current = next;
        emit changed();
    }
    emit checked();
    if (std::exchange(m_again, false))
        check();
    else if (m_current.problem())
        m_recheck.start();
}

} // namespace zenk
