#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {
class SerialQueue;
}

namespace zenk::tunnel {

// Where a share's client comes from: the PHP to run it (nothing when none is
// installed), its path, the site's address and the environment it gets (the ports the
// site is served on).
struct LantaroShareSetup {
    std::function<std::optional<QString>()> php;
    QString clientPath;
    QString workingFolder;
    QStringList extraEnvironment;   // NAME=value
    // Whether a tunnel account is connected (the cached configuration).
    std::function<bool()> accountConnected;
};

// Shares one site on a public address by running the tunnel client's share command,
// and reads the client's output for the public and dashboard addresses. Main thread;
// the output is searched on a serial queue.
class LantaroShareController : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, starting, running, stopping, failed };
    Q_ENUM(Phase)

    LantaroShareController(QString siteURL, LantaroShareSetup setup, QObject* parent = nullptr);
    ~LantaroShareController() override;

    Phase phase() const { return m_phase; }
    // The public address while running, the message when failed.
    const QString& phaseText() const { return m_phaseText; }
    const std::optional<QString>& dashboardURL() const { return m_dashboardURL; }
    const QString& siteURL() const { return m_siteURL; }
    bool isProcessRunning() const;
    qint64 processId() const;

    void start();
    void stop();
    // SIGKILL to a running client, without the grace period (the application quits).
    void kill();

    static std::optional<QString> firstURL(const QString& label, const QString& text);
    static constexpr int kStopGraceMs = 2000;

signals:
    void changed();

private:
    struct Scrape;
    void setPhase(Phase phase, const QString& text = {});
    void finish(std::optional<int> exitStatus, const QUuid& generation);
    QString exitMessage(int status);
    void scrape(const QString& piece, const QUuid& generation);

    QString m_siteURL;
    LantaroShareSetup m_setup;
    Phase m_phase = Phase::idle;
    QString m_phaseText;
    std::optional<QString> m_dashboardURL;
    QUuid m_generation = QUuid::createUuid();
    QProcess* m_process = nullptr;
    std::unique_ptr<SerialQueue> m_queue;
    std::shared_ptr<Scrape> m_scrape;
};

// One share controller per site folder for the application's run. At quit every client
// still running is killed.
class LantaroManager : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<LantaroShareController*(const QString& sitePath, QObject* parent)>;
    explicit LantaroManager(Factory factory, QObject* parent = nullptr);

    LantaroShareController* controller(const QString& sitePath);
    void stopAllShares();
    void killAll();

private:
    Factory m_factory;
    QHash<QString, LantaroShareController*> m_controllers;
};

} // namespace zenk::tunnel
