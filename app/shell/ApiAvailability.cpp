#include "shell/ApiAvailability.h"

#include "api/InternalAPIServer.h"

namespace zenk {

ApiAvailability describeApiAvailability(const QString& status, const QString& reason, bool retrying)
{
    ApiAvailability availability;
    availability.toolTip = QStringLiteral("Zenk");
    if (status != QLatin1String("error"))
        return availability;
    QString line = QStringLiteral("API unavailable");
    if (!reason.isEmpty())
        line += QStringLiteral(" (") + reason + u')';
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
    take();
}

void ApiAvailabilityModel::set(const ApiAvailability& availability)
{
    if (availability == m_current)
        return;
    m_current = availability;
    emit changed();
}

} // namespace zenk
