/*
 * Keeps the settings window's state: which pane is selected, which locations were visited, and
 * which QML component each pane shows. The components sit in one registry for the whole program
 * behind a lock, filled by pane identifier. A selection goes from a pane's button to the window
 * model, which checks it, stores it and emits one signal; the title, content and placeholder are
 * then worked out from the stored identifier.
 */
#include "shell/SettingsWindowModel.h"

#include <QMutex>

#include <algorithm>

namespace zenk {

namespace {

// Held for each access to registry(), which hands out the map itself without locking.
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

// The first location leaves the back stack empty. Going to general, php and php again gives back =
// [general] and current = php, since the repeat returns early. A real move clears the forward
// stack, because it starts a new path.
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

// A later call for the same identifier replaces the component, and an empty URL brings the
// placeholder back. No signal is sent, so a pane on display takes the change only when its content
// is read again.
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

SettingsPane::SettingsPane(SettingsWindowModel& model, QString identifier, QString title, QString icon)
    : QObject(&model), m_model(model), m_identifier(std::move(identifier)), m_title(std::move(title)), m_icon(std::move(icon))
{
    // Each pane repeats the model's signal, so the button left and the button chosen both have
    // their state read again.
    connect(&model, &SettingsWindowModel::selectedPaneChanged, this, &SettingsPane::selectedChanged);
}

bool SettingsPane::selected() const
{
    return m_model.selectedPane() == m_identifier;
}

void SettingsPane::select()
{
    m_model.selectPane(m_identifier);
}

SettingsWindowModel::SettingsWindowModel(QObject* parent) : QObject(parent)
{
    for (const Pane& pane : standardPanes())
        m_panes.append(new SettingsPane(*this, pane.identifier, pane.title, pane.icon));
}

QQmlListProperty<SettingsPane> SettingsWindowModel::paneList()
{
    return QQmlListProperty<SettingsPane>(this, &m_panes);
}

void SettingsWindowModel::selectPane(const QString& identifier)
{
    const bool known = std::any_of(standardPanes().begin(), standardPanes().end(),
                                   [&identifier](const Pane& pane) { return pane.identifier == identifier; });
    if (!known || identifier == m_selected)
        return;
    m_selected = identifier;
    // Leaving General drops its section before the signal goes out, so listeners read the new pane
    // and the cleared section together.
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
    // With ai selected and no component registered, this gives "The AI settings are not built
    // yet."
    return QStringLiteral("The %1 settings are not built yet.").arg(selectedTitle());
}

} // namespace zenk
