#include "services/ServiceAlerts.h"

#include "services/FpmRepair.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace zenk {

ServiceAlerts& ServiceAlerts::shared()
{
    static ServiceAlerts* instance = [] {
        auto* alerts = new ServiceAlerts;
        if (QCoreApplication* app = QCoreApplication::instance(); app && alerts->thread() != app->thread())
            alerts->moveToThread(app->thread());
        return alerts;
    }();
    return *instance;
}

ServiceAlerts::ServiceAlerts(QObject* parent)
    : QObject(parent)
    , m_notifier(&sendDesktopNotification)
{
}

void ServiceAlerts::setNotifier(Notifier notifier)
{
    m_notifier = notifier ? std::move(notifier) : Notifier(&sendDesktopNotification);
}

QString ServiceAlerts::restartingLine(const QString& service)
{
    return service + QStringLiteral(" stopped unexpectedly — restarting");
}

QString ServiceAlerts::failedLine(const QString& service, const QString& reason)
{
    return service + QStringLiteral(" stopped: ") + reason;
}

QString ServiceAlerts::restartingTitle(const QString& service)
{
    return service + QStringLiteral(" stopped unexpectedly");
}

QString ServiceAlerts::restartingBody(const QString& reason)
{
    return QStringLiteral("Zenk is starting it again (") + reason + QStringLiteral(").");
}

QString ServiceAlerts::waitingForPortLine(const QString& reason)
{
    return reason + QStringLiteral(" Waiting for the port…");
}

QString ServiceAlerts::waitingForPortTitle(const QString& service)
{
    return service + QStringLiteral(" cannot start");
}

QString ServiceAlerts::waitingForPortBody(const QString& reason)
{
    return reason + QStringLiteral(" Zenk starts it once the port is free.");
}

QString ServiceAlerts::gaveUpTitle(const QString& service)
{
    return service + QStringLiteral(" keeps stopping");
}

QString ServiceAlerts::gaveUpBody(const QString& reason, int ends)
{
    return QStringLiteral("It stopped %1 times in a row, last: %2. Zenk no longer restarts it; start it again in the "
                          "Services window.")
        .arg(ends)
        .arg(reason);
}

void ServiceAlerts::setLine(const QString& service, const QString& line)
{
    for (Alert& alert : m_alerts) {
        if (alert.service == service) {
            if (alert.line == line)
                return;
            alert.line = line;
            emit changed();
            return;
        }
    }
    m_alerts.append(Alert{service, line});
    emit changed();
}

void ServiceAlerts::restarting(const QString& service, const QString& reason, bool announce)
{
    setLine(service, restartingLine(service));
    if (announce && m_notifier)
        m_notifier(restartingTitle(service), restartingBody(reason));
}

void ServiceAlerts::gaveUp(const QString& service, const QString& reason, int ends)
{
    setLine(service, failedLine(service, reason));
    if (m_notifier)
        m_notifier(gaveUpTitle(service), gaveUpBody(reason, ends));
}

void ServiceAlerts::waitingForPort(const QString& service, const QString& reason)
{
    setLine(service, waitingForPortLine(reason));
    if (m_notifier)
        m_notifier(waitingForPortTitle(service), waitingForPortBody(reason));
}

void ServiceAlerts::clear(const QString& service)
{
    const qsizetype removed = m_alerts.removeIf([&](const Alert& alert) { return alert.service == service; });
    if (removed > 0)
        emit changed();
}

namespace {
// The helper's line among the services' (no service has an empty name).
const QString kHelperKey;
} // namespace

QString ServiceAlerts::helperLostLine()
{
    return QStringLiteral("The helper stopped: sites are not served until it runs again");
}

QString ServiceAlerts::restartHelperTitle()
{
    return QStringLiteral("Restart Helper…");
}

QString ServiceAlerts::helperLostTitle()
{
    return QStringLiteral("Zenk's helper stopped");
}

QString ServiceAlerts::helperLostBody(const QString& reason)
{
    return QStringLiteral("nginx, DNS and PHP stopped with it (") + reason
           + QStringLiteral("). Choose Restart Helper in the Zenk menu to start it again.");
}

void ServiceAlerts::helperLost(const QString& reason)
{
    if (m_helperLost)
        return;
    m_helperLost = true;
    setLine(kHelperKey, helperLostLine());
    if (m_notifier)
        m_notifier(helperLostTitle(), helperLostBody(reason));
}

void ServiceAlerts::helperBack()
{
    if (!m_helperLost)
        return;
    m_helperLost = false;
    clear(kHelperKey);
}

QString ServiceAlerts::takenReason(const QString& taker)
{
    return QStringLiteral("taken by another program of this user, ") + taker;
}

QString ServiceAlerts::takenTitle(const QString& service)
{
    return service + QStringLiteral(" was taken by another Zenk");
}

QString ServiceAlerts::takenBody(const QString& taker)
{
    return QStringLiteral("Another program of this user (") + taker
           + QStringLiteral(") runs it now through the same helper, or stopped it. Quit that one, then start the "
                            "service again in the Services window.");
}

QString ServiceAlerts::describeProgram(qint64 pid)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QStringList facts{QStringLiteral("pid %1").arg(pid)};
    QFile environ(proc + QStringLiteral("environ"));
    if (environ.open(QIODevice::ReadOnly)) {
        for (const QByteArray& entry : environ.readAll().split('\0'))
            if (entry.startsWith("HOME="))
                facts << QStringLiteral("home ") + QString::fromLocal8Bit(entry.mid(5));
    }
    const QString executable = QFileInfo(proc + QStringLiteral("exe")).symLinkTarget();
    const QString said = QStringLiteral("(") + facts.join(QStringLiteral(", ")) + QStringLiteral(")");
    return executable.isEmpty() ? facts.join(QStringLiteral(", ")) : executable + QLatin1Char(' ') + said;
}

void ServiceAlerts::taken(const QString& service, const QString& taker)
{
    setLine(service, failedLine(service, takenReason(taker)));
    if (m_notifier)
        m_notifier(takenTitle(service), takenBody(taker));
}

void ServiceAlerts::dismiss(const QString& line)
{
    // The helper's line says sites are down until it runs again: it goes with helperBack().
    if (m_helperLost && line == helperLostLine())
        return;
    const qsizetype removed = m_alerts.removeIf([&](const Alert& alert) { return alert.line == line; });
    if (removed > 0)
        emit changed();
}

QStringList ServiceAlerts::lines() const
{
    QStringList result;
    for (const Alert& alert : m_alerts)
        result.append(alert.line);
    return result;
}

} // namespace zenk
