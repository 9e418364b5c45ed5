/*
 * Decides what the Node pane shows and carries out its buttons. Its state lives on the main
 * thread, and changed() tells the view to read the page, list and rows again. Blocking nvm
 * questions run on a pool worker with a copy of the hooks; the answer is queued back and applied
 * only if the model still exists. Apart from the usage event, which has a fallback, a missing hook
 * counts as no answer or does nothing.
 */
#include "runtimes/NodeSettingsModel.h"

#include "core/Shell.h"
#include "core/UsageEvents.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace zenk {

NodeSettingsModel::NodeSettingsModel(Hooks hooks, QObject* parent) : QObject(parent), m_hooks(std::move(hooks))
{
    // Every change of state may switch the page.
    connect(this, &NodeSettingsModel::changed, this, &NodeSettingsModel::notePage);
}

void NodeSettingsModel::shown()
{
    // Clearing the in-view flag makes each call a new visit, so the event can be sent again even
    // if hidden() did not come in between.
    m_paneShown = true;
    m_versionsInView = false;
    notePage();
}

void NodeSettingsModel::hidden()
{
    m_paneShown = false;
    m_versionsInView = false;
}

void NodeSettingsModel::notePage()
{
    // The event goes out only on the step from not in view to in view. changed() fires repeatedly,
    // for instance at the start and at the end of one load, and the remembered flag keeps the
    // repeats silent.
    const bool inView = m_paneShown && page() == QLatin1String("versions");
    if (inView && !m_versionsInView) {
        if (m_hooks.trackEvent)
            m_hooks.trackEvent(QStringLiteral("open_node_settings"));
        else
            trackEvent(QStringLiteral("open_node_settings"));
    }
    m_versionsInView = inView;
}

QString NodeSettingsModel::pageFor(const std::optional<QString>& shell, bool nvmInstalled)
{
    if (!shell)
        return QStringLiteral("unsupportedShell");
    return nvmInstalled ? QStringLiteral("versions") : QStringLiteral("installNvm");
}

QStringList NodeSettingsModel::statusItems(bool isInstalled, bool checkingForUpdates, bool updateAvailable, bool isBusy,
                                           double installTimeInSeconds, bool wasStopped)
{
    QStringList items;
    // Strictly more than the limit: after 10 seconds there is no "Stop" yet, after 11 there is.
    const bool stoppable = installTimeInSeconds > maximumInstallTimeInSeconds;
    // An installed line whose update was stopped gives "Installed", "Update", "Copy Installer
    // Output"; the same line busy for 12 seconds gives "Installed", "progress", "Stop".
    if (isInstalled) {
        items << QStringLiteral("Installed");
        if (checkingForUpdates && !isBusy)
            items << QStringLiteral("progress");
        if (updateAvailable && isBusy) {
            items << QStringLiteral("progress");
            if (stoppable)
                items << QStringLiteral("Stop");
        } else if (updateAvailable) {
            items << QStringLiteral("Update");
            if (wasStopped)
                items << QStringLiteral("Copy Installer Output");
        }
        return items;
    }
    if (isBusy) {
        items << QStringLiteral("progress");
        if (stoppable)
            items << QStringLiteral("Stop");
        return items;
    }
    items << QStringLiteral("Install");
    if (wasStopped)
        items << QStringLiteral("Copy Installer Output");
    return items;
}

QString NodeSettingsModel::versionLabel(const QString& id, const QString& version, bool isInstalled)
{
    return isInstalled ? id + QStringLiteral(" (") + version + u')' : id;
}

void NodeSettingsModel::setNvmInstalled(bool installed)
{
    if (installed == m_nvmInstalled)
        return;
    m_nvmInstalled = installed;
    emit changed();
}

void NodeSettingsModel::installNvm()
{
    if (m_installingNvm)
        return;
    // Set on the main thread before the worker starts, so a second click already meets the test
    // above.
    m_installingNvm = true;
    emit changed();
    QPointer<NodeSettingsModel> self(this);
    const Hooks hooks = m_hooks;
    QThreadPool::globalInstance()->start([self, hooks] {
        if (hooks.installNvm)
            hooks.installNvm();
        // The set-up hook returns nothing, so its success is judged by asking for nvm afresh.
        const bool installed = hooks.userHasNvm && hooks.userHasNvm();
        // Queued to the application object rather than to the model, because the model may be
        // deleted while the worker runs; the guard is tested once back on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, installed] {
                if (!self)
                    return;
                self->m_installingNvm = false;
                self->m_nvmInstalled = installed;
                emit self->changed();
                emit self->nvmInstallFinished(installed);
                // A set-up that left nvm in place opens the versions page, which loads
                // while the pane is there to show it.
                if (self && installed && self->m_paneShown)
                    self->loadVersions();
            },
            Qt::QueuedConnection);
    });
}

void NodeSettingsModel::loadVersions()
{
    // Cached lines stay visible without a busy message while the detection goes on behind them. An
    // empty cache turns the message on until one of the answers below clears it.
    const QList<NodeVersionPtr> cached = m_hooks.cachedVersions ? m_hooks.cachedVersions() : QList<NodeVersionPtr>{};
    if (!cached.isEmpty()) {
        m_versions = cached;
        m_loadingVersions = false;
    } else {
        m_loadingVersions = true;
    }
    emit changed();
    QPointer<NodeSettingsModel> self(this);
    const Hooks hooks = m_hooks;
    QThreadPool::globalInstance()->start([self, hooks] {
        const bool hasNvm = hooks.userHasNvm && hooks.userHasNvm();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, hooks, hasNvm] {
                if (!self)
                    return;
                // With nothing to detect the list is emptied, and an old failure text is dropped
                // so that it does not outlive the list it described. Without nvm, page() now leads
                // to "installNvm".
                if (!hasNvm || !hooks.detectVersions) {
                    self->m_nvmInstalled = hasNvm;
                    self->m_versions.clear();
                    self->m_loadingVersions = false;
                    self->m_detectionFailure.clear();
                    emit self->changed();
                    return;
                }
                // The detection may answer much later, so the guard is tested again inside its
                // callback.
                hooks.detectVersions([self, hooks](const QList<NodeVersionPtr>& found) {
                    if (!self)
                        return;
                    self->m_nvmInstalled = true;
                    self->m_versions = found;
                    self->m_loadingVersions = false;
                    self->m_detectionFailure = hooks.detectionFailure ? hooks.detectionFailure() : QString();
                    emit self->changed();
                });
            },
            Qt::QueuedConnection);
    });
}

QString NodeSettingsModel::versionsMessageFor(bool loading, const QString& failure)
{
    // Loading comes first because m_detectionFailure keeps the text of the previous detection
    // until a new answer replaces it.
    if (loading)
        return QStringLiteral("Checking installed Node versions…");
    if (!failure.isEmpty())
        return QStringLiteral("Zenk couldn't list your Node versions: ") + failure
               + QStringLiteral(". The list shows the lines nvm offers; open the pane again to retry.");
    return {};
}

QString NodeSettingsModel::versionsMessage() const
{
    return versionsMessageFor(m_loadingVersions, m_detectionFailure);
}

QVariantList NodeSettingsModel::versions() const
{
    QVariantList out;
    out.reserve(m_versions.size());
    // The variants carry plain pointers, which do not keep the records alive; the model's hold on
    // them is m_versions, which a later load replaces.
    for (const NodeVersionPtr& version : m_versions)
        out.append(QVariant::fromValue(static_cast<QObject*>(version.get())));
    return out;
}

QString NodeSettingsModel::rowLabel(QObject* object) const
{
    // The cast gives null for a null pointer or an object of another type, which then yields an
    // empty label.
    const auto* version = qobject_cast<NodeVersion*>(object);
    return version ? versionLabel(version->id(), version->version(), version->isInstalled()) : QString();
}

QStringList NodeSettingsModel::rowItems(QObject* object) const
{
    const auto* version = qobject_cast<NodeVersion*>(object);
    if (!version)
        return {};
    return statusItems(version->isInstalled(), version->checkingForUpdates(), version->updateAvailable(),
                       version->isBusy(), version->installTimeInSeconds(), version->wasStopped());
}

void NodeSettingsModel::rowShown(QObject* object)
{
    auto* version = qobject_cast<NodeVersion*>(object);
    // A line that is not installed passes this test too, but checkForUpdates() returns at once for
    // it without asking nvm.
    if (version && !version->hasCheckedForUpdates() && !version->checkingForUpdates())
        version->checkForUpdates(false);
}

void NodeSettingsModel::install(QObject* object)
{
    // The line is expected to be idle: statusItems() offers "Install" and "Update" only outside a
    // run.
    if (auto* version = qobject_cast<NodeVersion*>(object))
        version->install();
}

void NodeSettingsModel::stop(QObject* object)
{
    if (auto* version = qobject_cast<NodeVersion*>(object)) {
        // Set before the stop, so that the row already offers "Copy Installer Output" when the end
        // of the shell clears the busy state.
        version->setWasStopped(true);
        version->process().stop();
    }
}

void NodeSettingsModel::copyInstallerOutput(QObject* object)
{
    if (auto* version = qobject_cast<NodeVersion*>(object); version && m_hooks.copyText)
        m_hooks.copyText(version->output());
}

void NodeSettingsModel::openDocumentation()
{
    if (m_hooks.openUrl)
        m_hooks.openUrl(documentationUrl());
}

} // namespace zenk
