#include "services/ZenkDBusService.h"

#include "services/PrivilegedService.h"
#include "services/ServicesManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

namespace zenk {

ZenkDBusService::ZenkDBusService(ServicesManager* registry, QObject* parent) : QObject(parent), m_registry(registry) {}

ServicesManager* ZenkDBusService::registry() const { return m_registry ? m_registry : &ServicesManager::shared(); }

void ZenkDBusService::ActivateService(const QString& name)
{
    if (name.isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(missingParameterError,
                           QStringLiteral("Parameter missing. You have to specify which service to mark as active"));
        return;
    }
    if (auto* privileged = qobject_cast<PrivilegedService*>(registry()->service(name)))
        privileged->applyHelperNotice(Status::active);
    else if (Service* service = registry()->service(name))
        service->setStatus(Status::active);
}

void ZenkDBusService::DeactivateService(const QString& name)
{
    if (name.isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(missingParameterError,
                           QStringLiteral("Parameter missing. You have to specify which service to mark as inactive"));
        return;
    }
    if (auto* privileged = qobject_cast<PrivilegedService*>(registry()->service(name)))
        privileged->applyHelperNotice(Status::inactive);
    else if (Service* service = registry()->service(name))
        service->setStatus(Status::inactive);
}

std::expected<void, QString> registerAppDBusService()
{
    static ZenkDBusService* registered = nullptr;
    if (registered)
        return {};
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::unexpected(QStringLiteral("no session bus: ") + bus.lastError().message());
    auto* object = new ZenkDBusService;
    if (!bus.registerObject(ZenkDBusService::objectPath, object, QDBusConnection::ExportScriptableSlots)) {
        delete object;
        return std::unexpected(QStringLiteral("cannot export ") + ZenkDBusService::objectPath + QStringLiteral(": ")
                               + bus.lastError().message());
    }
    if (!bus.registerService(ZenkDBusService::serviceName)) {
        bus.unregisterObject(ZenkDBusService::objectPath);
        delete object;
        return std::unexpected(QStringLiteral("cannot take the bus name ") + ZenkDBusService::serviceName
                               + QStringLiteral(": ") + bus.lastError().message());
    }
    registered = object;
    return {};
}

} // namespace zenk
