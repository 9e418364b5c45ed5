#include "capture/mail/PersistenceController.h"

#include "core/Paths.h"
#include "platform/SharedObjects.h"

#include <cstdio>

namespace zenk {

PersistenceController::PersistenceController()
    : m_store(MailStore::open(Paths::baseDir() + QStringLiteral("/ZenkCoreData.sqlite")))
{
    if (auto ready = m_store->ensureReady(); !ready) {
        // The windows cannot work without the store; the failure is reported, and every
        // read answers empty until the file can be opened.
        const QByteArray line = (QStringLiteral("Error loading container ZenkCoreData, ") + ready.error()).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
}

PersistenceController& PersistenceController::shared()
{
    // Its store closes its database connection on its own thread when it ends.
    return SharedObjects::make<PersistenceController>("PersistenceController::shared()",
                                                      [] { return new PersistenceController; });
}

bool PersistenceController::deleteAll(const QString& entityName)
{
    const auto result = m_store->deleteAll(entityName);
    if (result) return true;
    const QByteArray line = (QStringLiteral("Error deleting all entities of ") + entityName + QStringLiteral(": ") + result.error()).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return false;
}

} // namespace zenk
