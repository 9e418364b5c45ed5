/*
 * Connects the optional services to the service registry, which gets a function that turns
 * auto-start records into running-service objects. A web UI site that cannot be set up is only
 * logged and does not keep the services from being registered.
 */
#include "services/optional/OptionalServices.h"

#include "platform/Log.h"
#include "services/ServicesManager.h"
#include "services/optional/DatabaseWebUi.h"
#include "services/optional/ExtraService.h"
#include "services/optional/ServiceViewModel.h"

namespace zenk::OptionalServices {

QList<Service*> autoStartServices(const QList<StoredService>& records)
{
    QList<Service*> out;
    for (const StoredService& record : records) {
        if (!record.autoStart)
            continue;
        if (auto service = record.makeService())
            out.append(service.release());
    }
    return out;
}

void install()
{
    // The site the database web UI links open.
    if (auto site = DatabaseWebUi::ensureSite(); !site)
        logLine(site.error());
    // The records are read when the registry calls this, not at install time.
    ServicesManager::setExtraServicesProvider([] { return autoStartServices(ServiceViewModel::shared().storedServices()); });
}

} // namespace zenk::OptionalServices
