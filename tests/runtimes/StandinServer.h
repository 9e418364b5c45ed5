#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// The loopback stand-in for the PHP/installer hosts and the Node mirror
// (tools/standin-server), run for one test: its answers follow a JSON state file the
// test rewrites, and every request path lands in a log the test reads.
class StandinServer {
public:
    StandinServer();
    ~StandinServer();

    // Starts the server; false (with the reason in `error()`) when it can't listen.
    bool start();
    QString baseUrl() const;
    quint16 port() const { return m_port; }
    // A loopback port nothing listens on (connections are refused), and the address of a
    // TLS server whose self-signed certificate no client trusts.
    quint16 refusedPort() const { return m_refusedPort; }
    QString untrustedTlsUrl() const;
    QString error() const { return m_error; }

    void setState(const QJsonObject& state);
    QStringList requests() const;
    void clearRequests();

    // Points the application's runtime URLs (PHP host and API, installer, Node mirror)
    // at this server through the environment.
    void exportUrls() const;

private:
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_refusedPort = 0;
    quint16 m_tlsPort = 0;
    QString m_stateFile;
    QString m_logFile;
    QString m_error;
};
