#pragma once

// The real sidecar program as a child of a test: its data folder with a token file, a
// stand-in claude first on its PATH, a loopback port of the test's choosing. A kill and
// a start again on the same port play a sidecar that dies and comes back.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace zenk::test {

class SidecarProcess {
public:
    SidecarProcess(QString program, QString fakeAgent, QString token)
        : m_program(std::move(program)), m_agent(std::move(fakeAgent)), m_token(std::move(token))
    {
    }
    ~SidecarProcess()
    {
        if (process.state() == QProcess::Running) kill();
    }

    bool start(quint16 wanted)
    {
        const QString data = m_root.filePath("data"), bin = m_root.filePath("bin");
        QDir().mkpath(data);
        QDir().mkpath(bin);
        QFile token(data + "/token");
        if (!token.exists()) {
            if (!token.open(QIODevice::WriteOnly)) return false;
            token.write(m_token.toUtf8());
            token.close();
            token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QFile::copy(m_agent, bin + "/claude");
        QFile::setPermissions(bin + "/claude", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QStringList env = QProcess::systemEnvironment();
        env << "TESSARINE_PORT=" + QString::number(wanted) << "TESSARINE_HOST=127.0.0.1" << "TESSARINE_DATA_DIR=" + data
            << "PATH=" + bin + ":/usr/bin:/bin" << "SHELL=/bin/bash";
        process.setEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_program, {});
        if (!process.waitForStarted(5000)) return false;
        port = wanted;
        return waitFor([this] { return process.state() != QProcess::Running || canConnect(); }, 10000)
            && process.state() == QProcess::Running;
    }
    bool canConnect()
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(200);
    }
    void kill()
    {
        process.kill();
        process.waitForFinished(5000);
    }

    // The folder that holds its token (TESSARINE_DATA_DIR).
    QString dataDir() const { return m_root.filePath("data"); }

    QProcess process;
    quint16 port = 0;

private:
    QTemporaryDir m_root;
    QString m_program, m_agent, m_token;
};

} // namespace zenk::test
