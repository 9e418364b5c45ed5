/*
 * Keeps one process-wide holder of the pane models, filled by the shell and handed to QML as a
 * singleton.
 */
#include "settings/RuntimePanes.h"

#include <QQmlEngine>

namespace zenk {

RuntimePanes& RuntimePanes::shared()
{
    static RuntimePanes* panes = new RuntimePanes;
    return *panes;
}

RuntimePanes* RuntimePanes::create(QQmlEngine*, QJSEngine*)
{
    RuntimePanes* panes = &shared();
    // Otherwise the engine could take ownership of the shared instance and delete it while C++
    // still uses it.
    QQmlEngine::setObjectOwnership(panes, QQmlEngine::CppOwnership);
    return panes;
}

void RuntimePanes::install(PhpLimitsModel* php, NodeSettingsModel* node)
{
    shared().m_php = php;
    shared().m_node = node;
}

void RuntimePanes::installPhpSettings(PhpSettingsModel* phpSettings)
{
    if (shared().m_phpSettings == phpSettings)
        return;
    shared().m_phpSettings = phpSettings;
    emit shared().phpSettingsChanged();
}

} // namespace zenk
