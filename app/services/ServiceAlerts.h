#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace zenk {

// What the user is told about services that end on their own. While Zenk restarts a
// service, and after it gave one up, the tray carries one line for it (lines());
// the first automatic restart of a run of failures and the giving up are also said once
// in a desktop notification. The texts are made here. Main thread.
class ServiceAlerts : public QObject {
    Q_OBJECT
public:
    static ServiceAlerts& shared();
    explicit ServiceAlerts(QObject* parent = nullptr);

    // The service ended by itself and will be started again. `announce`: the first time
    // in a run of failures, said in a notification too.
    void restarting(const QString& service, const QString& reason, bool announce);
    // The service ended too often and is no longer restarted.
    void gaveUp(const QString& service, const QString& reason, int ends);
    // The service cannot run while another user's program holds its port (`reason` says
    // whose): the line says so until it runs again, and a notification says it once.
    void waitingForPort(const QString& service, const QString& reason);
    // The service runs again (or was started or stopped by the user): its line goes.
    void clear(const QString& service);
    // The user dismissed the line (as lines() gives it): it goes, the service stays.
    void dismiss(const QString& line);

    // One line per service, in the order the alerts came.
    QStringList lines() const;

    // The helper that runs the privileged services went away and nothing starts it again
    // (no system service manager): one line says so until a helper answers again, and a
    // notification says it once; restarting the helper is the user's one action.
    void helperLost(const QString& reason);
    void helperBack();
    bool helperIsLost() const { return m_helperLost; }
    static QString helperLostLine();
    // The one action's title, in the tray and the windows.
    static QString restartHelperTitle();
    static QString helperLostTitle();
    static QString helperLostBody(const QString& reason);

    // Another program of the user took the service's process (`taker` as
    // describeProgram gives it): one line says so, and a notification once.
    void taken(const QString& service, const QString& taker);
    static QString takenReason(const QString& taker);
    static QString takenTitle(const QString& service);
    static QString takenBody(const QString& taker);
    // "<executable> (pid N, home <HOME>)" from /proc, as much as can be read; "pid N"
    // when nothing can.
    static QString describeProgram(qint64 pid);

    static QString restartingLine(const QString& service);
    static QString failedLine(const QString& service, const QString& reason);
    static QString restartingTitle(const QString& service);
    static QString restartingBody(const QString& reason);
    static QString waitingForPortLine(const QString& reason);
    static QString waitingForPortTitle(const QString& service);
    static QString waitingForPortBody(const QString& reason);
    static QString gaveUpTitle(const QString& service);
    static QString gaveUpBody(const QString& reason, int ends);

    // How notifications are shown (default: the desktop's notification server).
    using Notifier = std::function<void(const QString& title, const QString& body)>;
    void setNotifier(Notifier notifier);

signals:
    void changed();

private:
    void setLine(const QString& service, const QString& line);

    struct Alert {
        QString service;
        QString line;
    };
    QList<Alert> m_alerts;
    Notifier m_notifier;
    bool m_helperLost = false;
};

} // namespace zenk
