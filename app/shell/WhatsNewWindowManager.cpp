#include "shell/WhatsNewWindowManager.h"

#include "core/UserDefaults.h"

#include <QCoreApplication>

namespace zenk {

WhatsNewWindowManager& WhatsNewWindowManager::shared()
{
    static WhatsNewWindowManager instance;
    return instance;
}

QString WhatsNewWindowManager::appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

std::optional<QString> WhatsNewWindowManager::pendingEdition() const
{
    return std::nullopt;
}

void WhatsNewWindowManager::showIfNeeded()
{
    if (!hasWindow() && !m_didShowThisLaunch && pendingEdition()) {
        // An edition window would open here; none is built, so none is ever due.
        m_didShowThisLaunch = true;
    }
    UserDefaults::setValue(lastSeenVersionKey, appVersion());
}

} // namespace zenk
