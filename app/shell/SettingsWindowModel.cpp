#include "shell/SettingsWindowModel.h"

#include <QMutex>

#include <algorithm>

namespace zenk {

namespace {

QMutex g_registryLock;
QHash<QString, QUrl>& registry()
{
    static QHash<QString, QUrl> components;
    return components;
}

} // namespace

SettingsNavigationHistory& SettingsNavigationHistory::shared()
{
    static SettingsNavigationHistory instance;
    return instance;
}

void SettingsNavigationHistory::navigate(const SettingsLocation& location)
{
    if (m_current == location)
        return;
    if (m_current)
        m_back.append(*m_current);
    m_forward.clear();
    m_current = location;
}

void SettingsNavigationHistory::reset()
{
    m_current.reset();
    m_back.clear();
    m_forward.clear();
    m_applying = false;
}

const QList<SettingsWindowModel::Pane>& SettingsWindowModel::standardPanes()
{
    static const QList<Pane> panes = {
        {QStringLiteral("general"), QStringLiteral("General"), QStringLiteral("gearshape")},
        {QStringLiteral("php"), QStringLiteral("PHP"), QStringLiteral("php")},
        {QStringLiteral("nvm"), QStringLiteral("Node"), QStringLiteral("node")},
        {QStringLiteral("ai"), QStringLiteral("AI"), QStringLiteral("sparkles")},
        {QStringLiteral("lantaro"), QStringLiteral("Sharing"), QStringLiteral("globe")},
        {QStringLiteral("mails"), QStringLiteral("Mail"), QStringLiteral("envelope")},
        {QStringLiteral("dumps"), QStringLiteral("Insights"), QStringLiteral("chart")},
        {QStringLiteral("debug"), QStringLiteral("Debugger"), QStringLiteral("ant")},
        {QStringLiteral("services"), QStringLiteral("Services"), QStringLiteral("server")},
        {QStringLiteral("shortcut"), QStringLiteral("Shortcuts"), QStringLiteral("keyboard")},
        {QStringLiteral("advanced"), QStringLiteral("Advanced"), QStringLiteral("wrench")},
        {QStringLiteral("about"), QStringLiteral("About"), QStringLiteral("info")},
    };
    return panes;
}

void SettingsWindowModel::registerPaneContent(const QString& identifier, const QUrl& component)
{
    QMutexLocker locker(&g_registryLock);
    registry().insert(identifier, component);
}

QUrl SettingsWindowModel::paneContent(const QString& identifier)
{
    QMutexLocker locker(&g_registryLock);
    return registry().value(identifier);
}

SettingsWindowModel::SettingsWindowModel(QObject* parent) : QObject(parent) {}

QVariantList SettingsWindowModel::panes() const
{
    QVariantList list;
    for (const Pane& pane : standardPanes()) {
        list.append(QVariantMap{{QStringLiteral("identifier"), pane.identifier},
                                {QStringLiteral("title"), pane.title},
                                {QStringLiteral("icon"), pane.icon}});
    }
    return list;
}

void SettingsWindowModel::selectPane(const QString& identifier)
{
    const bool known = std::any_of(standardPanes().begin(), standardPanes().end(),
                                   [&identifier](const Pane& pane) { return pane.identifier == identifier; });
    if (!known || identifier == m_selected)
        return;
    m_selected = identifier;
    if (identifier != QLatin1String("general"))
        m_integrations = false;
    emit selectedPaneChanged();
}

void SettingsWindowModel::setIntegrationsDestination(bool integrations)
{
    if (integrations == m_integrations)
        return;
    m_integrations = integrations;
    emit selectedPaneChanged();
}

QString SettingsWindowModel::selectedTitle() const
{
    for (const Pane& pane : standardPanes()) {
        if (pane.identifier == m_selected)
            return pane.title;
    }
    return {};
}

QUrl SettingsWindowModel::selectedContent() const
{
    return paneContent(m_selected);
}

QString SettingsWindowModel::placeholderText() const
{
    if (!selectedContent().isEmpty())
        return {};
    return QStringLiteral("The %1 settings are not built yet.").arg(selectedTitle());
}

} // namespace zenk
