/*
 * Turns the state of the API server and of the helper into texts that views can bind to. The
 * server's state passes through one pure function into a stored value, and a change is signalled
 * only when that value differs. The helper's model stores no state of its own and asks the alerts
 * on each read.
 */
#include "shell/ApiAvailability.h"

#include "api/InternalAPIServer.h"
#include "services/ServiceAlerts.h"

namespace zenk {

ApiAvailability describeApiAvailability(const QString& status, const QString& reason, bool retrying)
{
    ApiAvailability availability;
    availability.toolTip = QStringLiteral("Zenk");
    // The status line stays empty here, which is what makes `down()` false.
    if (status != QLatin1String("error"))
        return availability;
    QString line = QStringLiteral("API unavailable");
    if (!reason.isEmpty())
        line += QStringLiteral(" (") + reason + u')';
    // With the reason "port in use" and a retry the line reads "API unavailable (port in use),
    // retrying…".
    if (retrying)
        line += QStringLiteral(", retrying…");
    availability.statusLine = line;
    availability.detail = QStringLiteral("Dumps, mails, insights and the zenk command cannot reach Zenk until the API runs.");
    availability.toolTip = QStringLiteral("Zenk — ") + line;
    return availability;
}

ApiAvailabilityModel::ApiAvailabilityModel(QObject* parent) : QObject(parent) {}

void ApiAvailabilityModel::follow(InternalAPIServer& server)
{
    const auto take = [this, &server] {
        set(describeApiAvailability(server.statusName(), server.unavailableReason(), server.retryingBind()));
    };
    connect(&server, &InternalAPIServer::statusChanged, this, take);
    // The first state is taken by hand, since the signal reports later changes only.
    take();
}

HelperAlertModel::HelperAlertModel(QObject* parent) : QObject(parent) {}

void HelperAlertModel::follow(ServiceAlerts& alerts, std::function<void()> restart)
{
    m_alerts = &alerts;
    m_restart = std::move(restart);
    connect(&alerts, &ServiceAlerts::changed, this, &HelperAlertModel::changed);
    emit changed();
}

bool HelperAlertModel::lost() const
{
    // The guarded pointer turns null when the alerts are destroyed, and the helper then counts as
    // not lost.
    return m_alerts && m_alerts->helperIsLost();
}

QString HelperAlertModel::statusLine() const
{
    return ServiceAlerts::helperLostLine();
}

QString HelperAlertModel::actionTitle() const
{
    return ServiceAlerts::restartHelperTitle();
}

void HelperAlertModel::restart()
{
    // A click that comes after the helper is back does nothing.
    if (lost() && m_restart)
        m_restart();
}

void ApiAvailabilityModel::set(const ApiAvailability& availability)
{
    if (availability == m_current)
        return;
    m_current = availability;
    emit changed();
}

} // namespace zenk
