#pragma once

// bin/Zenk run as a user runs it (offscreen, as the test user), for tests of the whole
// application with the real helper. Header only: it needs the core and the API's secret,
// which only those tests link.

#include "api/ApiSecret.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>

namespace zenk::test {

class ZenkApplication {
public:
    struct Ports {
        quint16 http = 0;
        quint16 dns = 0;
        quint16 api = 0;
        quint16 smtp = 0;
    };

    ~ZenkApplication()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    // Free loopback ports for the web server, DNS, the internal API and the mail catcher,
    // onboarding done, and a parked sites folder whose site "demo" has `indexPhp` as its
    // front page. Call before start().
    Ports prepare(const QByteArray& indexPhp)
    {
        m_ports.http = freePort();
        UserDefaults::setValue("zenk_http_port", m_ports.http);
        UserDefaults::setValue("zenk_https_port", freePort());
        m_ports.dns = freePort();
        UserDefaults::setValue("zenk_dns_port", m_ports.dns);
        UserDefaults::setValue("onboarding_completed", true);
        m_ports.api = freePort();
        m_ports.smtp = freePort();
        ZenkConfig::update([this](ZenkConfig& c) {
            c.apiPort = m_ports.api;
            c.smtpPort = m_ports.smtp;
        });
        const QString sites = testRoot() + "/My Sites";
        mustWriteFile(sites + "/demo/index.php", indexPhp);
        UserDefaults::setValue("zenk_sites_path", sites);
        UserDefaults::settings()->sync();
        return m_ports;
    }

    const Ports& ports() const { return m_ports; }
    static QString executable() { return buildBinDir() + "/Zenk"; }

    // Starts bin/Zenk (with `environment` when given) and waits until its internal API
    // answers /cli/status.
    bool start(QString* error, const std::optional<QProcessEnvironment>& environment = std::nullopt,
               int timeoutMs = 60000)
    {
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        if (environment)
            m_app.setProcessEnvironment(*environment);
        m_app.start(executable(), {});
        if (!m_app.waitForStarted(10000)) {
            *error = m_app.errorString();
            return false;
        }
        QByteArray status;
        const bool answered = waitFor([&] {
            int code = -1;
            status = api("/cli/status", &code);
            return code == 0 && status.startsWith("HTTP/1.1 200");
        }, timeoutMs);
        if (!answered)
            *error = QString::fromUtf8(status) + diagnostics();
        return answered;
    }

    QProcess& process() { return m_app; }

    QByteArray output()
    {
        m_output += m_app.readAll();
        return m_output;
    }

    // What the application printed, for failure messages.
    QString diagnostics() { return "\nZenk:\n" + QString::fromUtf8(output()); }

    // The whole answer (status line, headers, body) of a GET through curl.
    static QByteArray get(const QString& url, const QStringList& extra = {}, int* exitCode = nullptr)
    {
        const ProgramOutput out =
            runProgram("curl", QStringList{"-s", "-S", "-i", "--max-time", "10"} + extra + QStringList{url}, {}, 30000);
        if (exitCode)
            *exitCode = out.exitCode;
        return out.text;
    }

    // A page of the parked site "demo.test" through the application's web server.
    QByteArray site(const QString& path = "/", int* exitCode = nullptr) const
    {
        return get(QString("http://demo.test:%1%2").arg(m_ports.http).arg(path),
                   {"--resolve", QString("demo.test:%1:127.0.0.1").arg(m_ports.http)}, exitCode);
    }

    // A route of the internal API, with the user's secret as the command-line tool sends it.
    QByteArray api(const QString& path, int* exitCode = nullptr) const
    {
        const auto secret = apisecret::read(Paths::baseDir());
        const QString header = QString("%1: %2").arg(apisecret::headerName,
                                                     secret ? QString::fromLatin1(*secret) : QString("none"));
        return get(QString("http://127.0.0.1:%1%2").arg(ZenkConfig::load().apiPort).arg(path), {"-H", header}, exitCode);
    }

    // The body of /cli/status; empty when it does not answer.
    QJsonObject status() const
    {
        const QByteArray reply = api("/cli/status");
        return QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
    }

    // A service's status as /cli/status reports it, "<missing>" when it is not listed.
    static QString serviceStatus(const QJsonObject& report, const QString& name)
    {
        for (const QJsonValue& service : report.value("services").toArray()) {
            if (service.toObject().value("name").toString() == name)
                return service.toObject().value("status").toString();
        }
        return QString("<missing>");
    }
    QString serviceStatus(const QString& name) const { return serviceStatus(status(), name); }

    // SIGTERM, as a desktop session ending does; true once it ended by itself.
    bool terminate(int timeoutMs = 30000)
    {
        ::kill(pid_t(m_app.processId()), SIGTERM);
        return m_app.waitForFinished(timeoutMs);
    }

private:
    QProcess m_app;
    QByteArray m_output;
    Ports m_ports;
};

} // namespace zenk::test
