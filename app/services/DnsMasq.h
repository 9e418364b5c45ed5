#pragma once

#include "services/PrivilegedService.h"

namespace zenk {

// The DNS server of the local top-level domain, started by the helper as the user with
// only the right to bind port 53:
//   <dnsmasq> --keep-in-foreground --conf-file="{base}/config/dnsmasq/dnsmasq.conf"
class DnsMasq : public PrivilegedService {
    Q_OBJECT
public:
    explicit DnsMasq(const QString& name = QStringLiteral("DNSMasq"), QObject* parent = nullptr);

    void startProcess() override;

    static QString commandLine();
    // The shipped "dnsmasq-<machine>" resource, else /usr/sbin/dnsmasq.
    static QString executablePath();
};

} // namespace zenk
