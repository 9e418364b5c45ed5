/*
 * Decides which settings pane is shown and where its QML component comes from. Content registered
 * at run time sits in a process-wide map and takes precedence over the files named in the fixed
 * pane table. Selecting a pane updates the stored identifier and the sidebar before it signals;
 * titles, content and placeholder are not cached but worked out from that identifier on each read.
 * The General pane also depends on the shared router, so a change of its destination is passed on
 * as a page change.
 */
#include "settings/SettingsWindowModel.h"

#include "settings/SettingsPanelModel.h"
#include "settings/SettingsSearch.h"

#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>

namespace zenk {

namespace {

// Guards both containers below. Their accessor functions do not lock, so a caller must hold this
// for as long as it uses the returned reference.
QMutex g_registryLock;
QHash<QString, QUrl>& registry()
{
    static QHash<QString, QUrl> components;
    return components;
}

QSet<QString>& ownLayouts()
{
    static QSet<QString> panes;
    return panes;
}

QString builtIn(const char* file)
{
    return QStringLiteral("qrc:/Zenk/Settings/Views/") + QLatin1String(file);
}

} // namespace

const QList<SettingsWindowModel::Pane>& SettingsWindowModel::standardPanes()
{
    static const QList<Pane> panes = {
        {QStringLiteral("general"), QStringLiteral("General"), builtIn("GeneralPane.qml")},
        {QStringLiteral("php"), QStringLiteral("PHP"), {}},
        {QStringLiteral("nvm"), QStringLiteral("Node"), {}},
        {QStringLiteral("ai"), QStringLiteral("AI"), builtIn("AiPane.qml")},
        {QStringLiteral("lantaro"), QStringLiteral("Sharing"), {}},
        {QStringLiteral("mails"), QStringLiteral("Mail"), builtIn("MailPane.qml")},
        {QStringLiteral("dumps"), QStringLiteral("Insights"), {}},
        {QStringLiteral("debug"), QStringLiteral("Debugger"), builtIn("DebuggerPane.qml")},
        {QStringLiteral("services"), QStringLiteral("Services"), {}},
        {QStringLiteral("shortcuts"), QStringLiteral("Shortcuts"), builtIn("ShortcutsPane.qml")},
        {QStringLiteral("advanced"), QStringLiteral("Advanced"), builtIn("AdvancedPane.qml")},
        {QStringLiteral("about"), QStringLiteral("About"), builtIn("AboutPane.qml")},
    };
    return panes;
}

// The last registration decides both values: registering a pane again without ownsLayout also
// removes an earlier mark. The identifier is not checked against the pane table, and no signal is
// sent, so content has to be registered before a page reads it.
void SettingsWindowModel::registerPaneContent(const QString& identifier, const QUrl& component, bool ownsLayout)
{
    QMutexLocker locker(&g_registryLock);
    registry().insert(identifier, component);
    if (ownsLayout)
        ownLayouts().insert(identifier);
    else
        ownLayouts().remove(identifier);
}

bool SettingsWindowModel::paneOwnsLayout(const QString& identifier)
{
    QMutexLocker locker(&g_registryLock);
    return ownLayouts().contains(identifier);
}

QUrl SettingsWindowModel::paneContent(const QString& identifier)
{
    {
        // The block releases the lock before the table is searched; the URL is copied out while it
        // is still held. An entry counts as found even if its URL is empty, and then hides the
        // built-in file.
        QMutexLocker locker(&g_registryLock);
        if (const auto it = registry().constFind(identifier); it != registry().cend())
            return *it;
    }
    for (const Pane& pane : standardPanes()) {
        if (pane.identifier == identifier && !pane.builtInContent.isEmpty())
            return QUrl(pane.builtInContent);
    }
    return {};
}

SettingsWindowModel::SettingsWindowModel(QObject* parent)
    : QObject(parent), m_sidebar(new SettingsPanelModel(this)), m_search(new SettingsSearchModel(this))
{
    // The initial pane is set without a signal, so the sidebar has to be told here.
    m_sidebar->setActiveItem(m_selected);
    // Chained signals: selectPane emits only the first, yet properties that notify through
    // pageChanged are read again too.
    connect(this, &SettingsWindowModel::selectedPaneChanged, this, &SettingsWindowModel::pageChanged);
    connect(&GeneralSettingsRouter::shared(), &GeneralSettingsRouter::destinationChanged, this,
            &SettingsWindowModel::pageChanged);
}

SettingsWindowModel::~SettingsWindowModel() = default;

SettingsSearchHighlighter* SettingsWindowModel::highlighter() const
{
    return &SettingsSearchHighlighter::shared();
}

void SettingsWindowModel::selectPane(const QString& identifier)
{
    const bool known = std::any_of(standardPanes().begin(), standardPanes().end(),
                                   [&identifier](const Pane& pane) { return pane.identifier == identifier; });
    // Selecting the current pane again stops here, which keeps repeated calls from emitting
    // signals.
    if (!known || identifier == m_selected)
        return;
    m_selected = identifier;
    m_sidebar->setActiveItem(identifier);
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

QString SettingsWindowModel::pageTitle() const
{
    // The router is shared and may keep its destination while another pane is open, so the pane is
    // checked as well.
    if (m_selected == QLatin1String("general") && GeneralSettingsRouter::shared().destination())
        return QStringLiteral("Integrations");
    if (m_selected == QLatin1String("debug"))
        return QStringLiteral("Debug");
    if (m_selected == QLatin1String("mails"))
        return QStringLiteral("Mails");
    if (m_selected == QLatin1String("nvm"))
        return QStringLiteral("JavaScript");
    return selectedTitle();
}

QString SettingsWindowModel::integrationsDestination() const
{
    return m_selected == QLatin1String("general") ? GeneralSettingsRouter::shared().destinationName() : QString();
}

QUrl SettingsWindowModel::selectedContent() const
{
    return paneContent(m_selected);
}

QString SettingsWindowModel::placeholderText() const
{
    if (!selectedContent().isEmpty())
        return {};
    // Every pane's feature registers its content when the application starts, so a pane
    // without any is a fault of the application's wiring, and says so.
    return QStringLiteral("The %1 settings cannot be shown: no view is registered for them.").arg(selectedTitle());
}

} // namespace zenk
