#pragma once

#include "services/PrivilegedService.h"

namespace zenk {

// The web server, started by the helper as the user with only the right to bind ports
// 80 and 443:
//   <nginx> -g "daemon off;" -c "{base}/config/nginx/nginx.conf"
class Nginx : public PrivilegedService {
    Q_OBJECT
public:
    explicit Nginx(const QString& name = QStringLiteral("Nginx"), QObject* parent = nullptr);

    void startProcess() override;

    // The command line above.
    static QString commandLine();
    // The shipped "nginx-<machine>" resource (a link to Debian's /usr/sbin/nginx in our
    // builds), else /usr/sbin/nginx.
    static QString executablePath();
};

// The machine token that replaces "arm64" in resource names (uname -m: x86_64, aarch64).
QString machineToken();

// The resource {resources}/{stem}-{machine} when it exists, else `fallback`.
QString bundledExecutable(const QString& stem, const QString& fallback);

} // namespace zenk
