#pragma once

#include "platform/helperproto/Messages.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

#include <sys/types.h>

namespace zenk::helper {

using LocalDomainRouteKind = LocalHostNamesReply::Route;

// The system files through which the local top-level domain reaches this computer, all
// under `root` ("/" on a real system; a folder laid out like one in tests).
struct LocalDomainSystem {
    QString root = QStringLiteral("/");
    // Runs a command that makes a resolver read its configuration again (systemctl); empty:
    // nothing is restarted or reloaded.
    std::function<void(const QStringList& argv)> runCommand;

    QString path(const QString& absolute) const;
    QString resolvedDropIn() const { return path(QStringLiteral("/etc/systemd/resolved.conf.d/zenk-test.conf")); }
    QString networkManagerDropIn() const { return path(QStringLiteral("/etc/NetworkManager/dnsmasq.d/zenk-test.conf")); }
    QString hostsFile() const { return path(QStringLiteral("/etc/hosts")); }
};

// What the helper writes into each resolver's drop-in.
inline constexpr char resolvedDropInText[] = "[Resolve]\nDNS=127.0.0.1\nDomains=~test\n";
inline constexpr char networkManagerDropInText[] =
    "# Zenk: every name of the local top-level domain is this computer.\naddress=/test/127.0.0.1\n";

// How this system can route the local top-level domain, in this order:
//   resolved        systemd-resolved runs and the system's look-ups go through it (its stub
//                   127.0.0.53 in /etc/resolv.conf, or "resolve" on the hosts line of
//                   /etc/nsswitch.conf): NetworkManager in front of it changes nothing;
//   networkManager  NetworkManager runs with its dnsmasq plugin ("dns=dnsmasq" in its
//                   configuration) and /etc/resolv.conf names that dnsmasq (127.0.0.1);
//   hosts           anything else, a plain /etc/resolv.conf above all: sending every look-up
//                   of the system to Zenk's name server, which answers the local domain only
//                   and is gone while Zenk is not running, would break the rest, so the
//                   names of the sites go into the hosts file instead.
LocalDomainRouteKind chooseLocalDomainRoute(const LocalDomainSystem& system);

// At the helper's start: chooses the route, logs it and writes the drop-in of a resolver
// route when it is missing (an existing one stays as it is, whatever it holds), then asks
// that resolver to read it.
LocalDomainRouteKind ensureLocalDomainRoute(const LocalDomainSystem& system);

// The "local-host-names" route for one user: with the hosts route the user's lines of the
// block become `names`; with a resolver route the user's lines, which that resolver does
// not need, go. Returns the route in use.
std::expected<LocalDomainRouteKind, QString> setLocalHostNames(const LocalDomainSystem& system, uid_t uid,
                                                               const QStringList& names);

// At uninstall: removes the drop-ins that still hold what the helper wrote (and has their
// resolvers read their configuration again) and the block of the hosts file. Every step
// is tried; the errors are returned together.
std::expected<void, QString> restoreLocalDomainRoute(const LocalDomainSystem& system);

} // namespace zenk::helper
