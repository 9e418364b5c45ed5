#include "RunSetup.h"

#include "api/ApiSecret.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrl>

#include <cerrno>
#include <csignal>

namespace zenk::test {

QString missingProgram(const QStringList& programs)
{
    const QStringList folders{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"),
                              QStringLiteral("/bin")};
    for (const QString& program : programs) {
        if (QFileInfo(program).isAbsolute()) {
            if (!QFileInfo(program).isExecutable())
                return QStringLiteral("%1 is not there: build it first").arg(program);
        } else if (QStandardPaths::findExecutable(program, folders).isEmpty()) {
            return QStringLiteral("%1 is not installed (scripts/setup)").arg(program);
        }
    }
    return {};
}

std::expected<void, QString> startHelperAsRoot(HelperProcess& helper, const QStringList& programs)
{
    if (const QString missing = missingProgram(programs); !missing.isEmpty())
        return std::unexpected(missing);
    if (!canRunAsRoot())
        return std::unexpected(QStringLiteral("the helper must run as root: run as root or with password-less sudo"));
    QString error;
    if (!helper.start(&error))
        return std::unexpected(error);
    helper.exportSocketPath();
    return {};
}

RunPorts useFreePorts()
{
    // Each port is closed again before the next is asked for, so the system may hand out
    // the same one twice: ask until all differ.
    QSet<quint16> taken;
    const auto next = [&taken] {
        quint16 port = freePort();
        while (port != 0 && taken.contains(port))
            port = freePort();
        taken.insert(port);
        return port;
    };
    RunPorts ports;
    ports.http = next();
    ports.https = next();
    ports.dns = next();
    ports.api = next();
    ports.smtp = next();
    ports.devtools = next();
    UserDefaults::setValue(QStringLiteral("zenk_http_port"), ports.http);
    UserDefaults::setValue(QStringLiteral("devtools_port"), ports.devtools);
    UserDefaults::setValue(QStringLiteral("zenk_https_port"), ports.https);
    UserDefaults::setValue(QStringLiteral("zenk_dns_port"), ports.dns);
    ZenkConfig::update([&ports](ZenkConfig& config) {
        config.apiPort = ports.api;
        config.smtpPort = ports.smtp;
    });
    return ports;
}

QString parkDemoSite(const QByteArray& indexPhp)
{
    UserDefaults::setValue(QStringLiteral("onboarding_completed"), true);
    const QString sites = testRoot() + QStringLiteral("/My Sites");
    if (!writeFile(sites + QStringLiteral("/demo/index.php"), indexPhp))
        return {};
    UserDefaults::setValue(QStringLiteral("zenk_sites_path"), sites);
    UserDefaults::settings()->sync();
    return sites;
}

QPair<QByteArray, QByteArray> cliSecretHeader()
{
    return {QByteArray(apisecret::headerName), apisecret::read(Paths::baseDir()).value_or(QByteArray("none"))};
}

QString cliSecretHeaderLine()
{
    const auto header = cliSecretHeader();
    return QString::fromLatin1(header.first + ": " + header.second);
}

QStringList curlArguments(const QString& url, const QStringList& options, int maxSeconds)
{
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                          QString::number(maxSeconds)};
    const QUrl parsed(url);
    if (QHostAddress(parsed.host()).isNull()) {
        const int port = parsed.port(parsed.scheme() == QLatin1String("https") ? 443 : 80);
        arguments << QStringLiteral("--resolve") << QStringLiteral("%1:%2:127.0.0.1").arg(parsed.host()).arg(port);
    }
    return arguments + options + QStringList{url};
}

ProgramOutput fetch(const QString& url, const QStringList& options, int maxSeconds)
{
    return runProgram(QStringLiteral("curl"), curlArguments(url, options, maxSeconds), {}, (maxSeconds + 20) * 1000);
}

ProgramOutput fetchWhileServing(const QString& url, const QStringList& options, int maxSeconds)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStringLiteral("curl"), curlArguments(url, options, maxSeconds));
    ProgramOutput out;
    const bool ended = curl.waitForStarted(10000)
                       && waitFor([&] { return curl.state() == QProcess::NotRunning; }, (maxSeconds + 20) * 1000);
    if (!ended) {
        curl.kill();
        curl.waitForFinished(2000);
    }
    out.exitCode = ended && curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
    out.text = curl.readAll();
    return out;
}

ProgramOutput fetchCli(quint16 apiPort, const QString& path)
{
    return fetch(QStringLiteral("http://127.0.0.1:%1%2").arg(apiPort).arg(path),
                 {QStringLiteral("-H"), cliSecretHeaderLine()});
}

QJsonObject jsonBody(const QByteArray& answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QJsonObject() : QJsonDocument::fromJson(answer.mid(end + 4)).object();
}

QString serviceStatus(const QJsonObject& report, const QString& name)
{
    for (const QJsonValue& service : report.value(QStringLiteral("services")).toArray()) {
        if (service.toObject().value(QStringLiteral("name")).toString() == name)
            return service.toObject().value(QStringLiteral("status")).toString();
    }
    return QStringLiteral("<missing>");
}

qint64 recordedPid(const QString& name)
{
    QFile file(Paths::pidPath() + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

QList<qint64> fpmMasters(const QString& config)
{
    const QByteArray title = "php-fpm: master process (" + config.toUtf8() + ")";
    QList<qint64> masters;
    for (const ProcessInfo& process : processTable()) {
        if (process.commandLine.startsWith(title))
            masters.append(process.pid);
    }
    return masters;
}

bool waitForPort(quint16 port, int timeoutMs)
{
    return waitFor([port] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(200);
    }, timeoutMs);
}

QSet<qint64> killProcessesOfBase(int timeoutMs)
{
    const QString base = Paths::baseDir();
    for (const qint64 pid : processesOfBase(base)) {
        // What the helper started as root for the user may refuse the user's signal.
        if (::kill(pid_t(pid), SIGKILL) != 0 && errno == EPERM) {
            const QStringList kill = rootCommand({QStringLiteral("kill"), QStringLiteral("-9"), QString::number(pid)});
            QProcess::execute(kill.first(), kill.mid(1));
        }
    }
    QSet<qint64> left;
    waitFor([&] {
        left = processesOfBase(base);
        return left.isEmpty();
    }, timeoutMs);
    return left;
}

} // namespace zenk::test
