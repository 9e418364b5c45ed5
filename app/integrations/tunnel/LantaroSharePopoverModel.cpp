#include "integrations/tunnel/LantaroSharePopoverModel.h"

#include <QTimer>

namespace zenk::tunnel {

using Phase = LantaroShareController::Phase;

LantaroSharePopoverModel::LantaroSharePopoverModel(LantaroShareController* controller, Hooks hooks, QObject* parent)
    : QObject(parent), m_controller(controller), m_hooks(std::move(hooks))
{
    connect(controller, &LantaroShareController::changed, this, &LantaroSharePopoverModel::changed);
}

QString LantaroSharePopoverModel::face() const
{
    if (!m_controller) return QStringLiteral("idle");
    switch (m_controller->phase()) {
    case Phase::idle: return QStringLiteral("idle");
    case Phase::starting: return QStringLiteral("starting");
    case Phase::stopping: return QStringLiteral("stopping");
    case Phase::running: return QStringLiteral("running");
    case Phase::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

QString LantaroSharePopoverModel::title() const
{
    const QString f = face();
    if (f == QLatin1String("idle")) return QStringLiteral("Share this site");
    if (f == QLatin1String("running")) return QStringLiteral("Site shared");
    if (f == QLatin1String("failed")) return QStringLiteral("Sharing failed");
    return {};
}

QString LantaroSharePopoverModel::subtitle() const
{
    if (!m_controller) return {};
    const QString f = face();
    if (f == QLatin1String("idle"))
        return QStringLiteral("Zenk creates a public Lantaro URL that tunnels to ") + m_controller->siteURL() + QLatin1Char('.');
    if (f == QLatin1String("running")) return m_controller->siteURL() + QStringLiteral(" is publicly reachable at:");
    return {};
}

QString LantaroSharePopoverModel::progressText() const
{
    const QString f = face();
    if (f == QLatin1String("starting")) return QStringLiteral("Starting share…");
    if (f == QLatin1String("stopping")) return QStringLiteral("Stopping share…");
    return {};
}

QString LantaroSharePopoverModel::publicURL() const
{
    return m_controller && m_controller->phase() == Phase::running ? m_controller->phaseText() : QString();
}

bool LantaroSharePopoverModel::showDashboard() const
{
    return m_controller && m_controller->phase() == Phase::running && m_controller->dashboardURL().has_value();
}

QString LantaroSharePopoverModel::message() const
{
    return m_controller && m_controller->phase() == Phase::failed ? m_controller->phaseText() : QString();
}

void LantaroSharePopoverModel::start()
{
    if (m_controller) m_controller->start();
}

void LantaroSharePopoverModel::stop()
{
    if (m_controller) m_controller->stop();
}

void LantaroSharePopoverModel::open(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) return;
    if (m_hooks.openUrl) m_hooks.openUrl(url);
}

void LantaroSharePopoverModel::openPublicURL() { open(publicURL()); }

void LantaroSharePopoverModel::openDashboard()
{
    if (showDashboard()) open(*m_controller->dashboardURL());
}

void LantaroSharePopoverModel::copyURL()
{
    if (!publicURL().isEmpty() && m_hooks.copyText) m_hooks.copyText(publicURL());
}

void LantaroSharePopoverModel::openSettings()
{
    emit closeRequested();
    auto show = m_hooks.showSharingSettings;
    QTimer::singleShot(0, [show] {
        if (show) show();
    });
}

} // namespace zenk::tunnel
