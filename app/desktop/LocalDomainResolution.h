#pragma once

#include "platform/helperproto/Messages.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace zenk {

// What looking up a site name through the system's own resolver gave (getaddrinfo: the
// hosts file, the resolver the system is set up with; never Zenk's own dnsmasq directly).
struct LocalNameLookup {
    enum class Outcome { resolves, otherAddress, notFound, timedOut };
    Outcome outcome = Outcome::notFound;
    QString address; // the first address found, for otherAddress
    bool operator==(const LocalNameLookup&) const = default;
};

// Looks `host` up with getaddrinfo on a thread of its own and waits at most `limit`: a
// look-up that does not end in time is timedOut (its thread ends by itself later).
// "resolves" when 127.0.0.1 is among the addresses. Blocks the caller: never on the GUI
// thread.
LocalNameLookup lookUpLocalName(const QString& host, std::chrono::milliseconds limit);

// One check: the name looked up, what came back and how the helper said this system routes
// the local domain (none: it did not answer, with `helperError`).
struct LocalDomainProbe {
    QString host; // empty: no site to look up, nothing was checked
    LocalNameLookup lookup;
    std::optional<LocalHostNamesReply::Route> route;
    QString helperError;
};

// What the tray, the sites window and onboarding's last step say: nothing while the
// names reach this computer (or there is no site to try), else a status line naming the
// site and a detail with the reason and the fix.
struct LocalDomainAvailability {
    QString statusLine;
    QString detail;
    bool problem() const { return !statusLine.isEmpty(); }
    bool operator==(const LocalDomainAvailability&) const = default;
};

LocalDomainAvailability describeLocalDomainResolution(const LocalDomainProbe& probe);

// The host names of the local domain for the site names given: "<name>.<tld>" lower-cased,
// each once, only those that may stand in the hosts file (isLocalSiteHostName).
QStringList localSiteHostNames(const QStringList& siteNames, const QString& tld);

// Whether the sites' names reach this computer, for the views: each check sends the site
// names to the helper (which routes the local domain and, where it must, lists them in
// /etc/hosts), then looks one of them up as the browser would. Checks run off the GUI
// thread; the state is published on it.
class LocalDomainResolution : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The local domain's state is made by the application.")
    Q_PROPERTY(bool problem READ problem NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
public:
    // What a check reads and asks; each runs on a worker thread.
    struct Probes {
        std::function<QStringList()> hostNames;  // the sites' host names now
        std::function<std::expected<LocalHostNamesReply::Route, QString>(const QStringList&)> sendToHelper;
        std::function<LocalNameLookup(const QString& host)> lookUp;
    };
    // The application's sites (KestroSiteLoader), its helper (XPCClientHelper) and
    // lookUpLocalName with a limit of 5 seconds.
    static Probes systemProbes();

    static LocalDomainResolution& shared();
    explicit LocalDomainResolution(Probes probes = systemProbes(), QObject* parent = nullptr);
    ~LocalDomainResolution() override;

    // Starts a check; one asked for while another runs follows it. While a problem
    // stands, the check repeats every `recheckInterval`, so the warning goes once fixed.
    void check();
    void setRecheckInterval(std::chrono::milliseconds interval);

    const LocalDomainAvailability& current() const { return m_current; }
    bool problem() const { return m_current.problem(); }
    QString statusLine() const { return m_current.statusLine; }
    QString detail() const { return m_current.detail; }
    bool checking() const { return m_running; }

signals:
    void changed();
    // A check ended (its result published).
    void checked();

private:
    void publish(const LocalDomainProbe& probe);

    Probes m_probes;
    LocalDomainAvailability m_current;
    bool m_running = false;
    bool m_again = false;
    QTimer m_recheck;
};

} // namespace zenk
