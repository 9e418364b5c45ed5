#include "StandinServer.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

StandinServer::StandinServer()
{
    const QString root = zenk::test::testRoot();
    m_stateFile = QDir(root).filePath(QStringLiteral("standin-state.json"));
    m_logFile = QDir(root).filePath(QStringLiteral("standin-requests.log"));
}

StandinServer::~StandinServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool StandinServer::start()
{
    const QString script = zenk::test::sourceDir() + QStringLiteral("/tools/standin-server/standin-server.py");
    if (!QFile::exists(script)) {
        m_error = QStringLiteral("stand-in server script missing at ") + script;
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = zenk::test::freePort();
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("python3"), {script, QString::number(m_port), QStringLiteral("--state"),
                                                    m_stateFile, QStringLiteral("--log"), m_logFile});
        if (!m_process.waitForStarted(5000)) {
            m_error = QStringLiteral("python3 could not be started: ") + m_process.errorString();
            return false;
        }
        const bool ready = zenk::test::waitFor(
            [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, 10000);
        const QByteArray line = ready && m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
        if (line.startsWith("ready")) {
            for (const QByteArray &word : line.split(' ')) {
                if (word.startsWith("refused="))
                    m_refusedPort = quint16(word.mid(8).toUInt());
                else if (word.startsWith("tls="))
                    m_tlsPort = quint16(word.mid(4).toUInt());
            }
            return true;
        }
        m_error = QString::fromUtf8(m_process.readAllStandardError());
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    return false;
}

QString StandinServer::untrustedTlsUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_tlsPort);
}

QString StandinServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void StandinServer::setState(const QJsonObject& state)
{
    QFile file(m_stateFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(state).toJson());
}

QStringList StandinServer::requests() const
{
    QFile file(m_logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void StandinServer::clearRequests()
{
    QFile::remove(m_logFile);
}

void StandinServer::exportUrls() const
{
    qputenv("ZENK_PHP_DOWNLOAD_URL", baseUrl().toUtf8());
    qputenv("ZENK_PHP_UPDATE_API_URL", baseUrl().toUtf8());
    qputenv("ZENK_TORVANE_URL", baseUrl().toUtf8());
    qputenv("ZENK_TORVANE_API_URL", baseUrl().toUtf8());
    qputenv("ZENK_NODE_MIRROR", (baseUrl() + QStringLiteral("/node")).toUtf8());
}
