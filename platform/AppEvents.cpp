/*
 * Relays named notifications to connected listeners through one shared object.
 */
#include "platform/AppEvents.h"

namespace zenk {

AppEvents& AppEvents::shared()
{
    // Concurrent first calls construct it only once.
    static AppEvents instance;
    return instance;
}

void AppEvents::notify(const QString& name, const QVariantMap& userInfo)
{
    emit notified(name, userInfo);
}

} // namespace zenk
