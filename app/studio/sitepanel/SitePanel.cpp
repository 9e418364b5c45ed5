#include "studio/sitepanel/SitePanel.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioJson.h"

namespace zenk::sitepanel {

using studiojson::optionalText;
using studiojson::text;

SitePanel::SitePanel(DevtoolsOrchestrator& orchestrator, SitePanelEnvironment environment, QObject* parent)
    : QObject(parent), m_orchestrator(orchestrator), m_env(std::move(environment))
{
}

bool SitePanel::handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message)
{
    const QString type = text(message, QLatin1String("type"));
    if (type == QLatin1String("site.service.set")) {
        setSiteService(session, message);
        return true;
    }
    return false;
}

void SitePanel::setSiteService(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message)
{
    const QString categoryText = text(message, QLatin1String("category"));
    const QString kind = text(message, QLatin1String("kind"));
    const auto category = siteServiceCategory(categoryText);
    if (!category) {
        session->broadcast(serviceSetResult(std::nullopt, false, QStringLiteral("Unknown category: ") + categoryText));
        return;
    }
    if (m_env.track) m_env.track(QStringLiteral("devtools_service_set"), {{"category", rawValue(*category)}, {"kind", kind}});
    const auto siteAt = m_env.sitePath ? m_env.sitePath(session->site) : std::nullopt;
    if (!siteAt) {
        session->broadcast(serviceSetResult(std::nullopt, false, QStringLiteral("Site not found")));
        return;
    }
    if (kind == QLatin1String("service") && !m_env.storedServices) {
        sendServiceSetResult(*session, *category, QStringLiteral("The stored services are not available in this build of Zenk"));
        return;
    }
    const QList<SiteServiceRecord> services = m_env.storedServices ? m_env.storedServices() : QList<SiteServiceRecord>();
    const auto decision = decideServiceSelection(*category, kind, optionalText(message, QLatin1String("serviceId")),
                                                 optionalText(message, QLatin1String("nativeId")), services);
    if (const auto* failure = std::get_if<QString>(&decision)) {
        sendServiceSetResult(*session, *category, *failure);
        return;
    }
    const auto selection = std::get<SiteEnvFile::CurrentSelection>(decision);
    const QString name = optionalText(message, QLatin1String("database")).value_or(QString()).trimmed();
    if (*category == SiteServiceCategory::Database && selection.kind == SiteEnvFile::CurrentSelection::Kind::Service
        && !name.isEmpty()) {
        SiteServiceRecord service;
        for (const auto& s : services)
            if (s.id == selection.id) service = s;
        auto create = m_env.createDatabase;
        std::weak_ptr<DevtoolsSession> weak = session;
        const QString path = *siteAt;
        m_orchestrator.runInBackground(
            [create, name, path, service, selection, services]() -> std::optional<QString> {
                std::optional<QString> error = create ? create(name, path, service)
                                                      : std::optional<QString>("Creating databases is not available");
                if (!error && !SiteEnvFile::applySelection(selection, SiteServiceCategory::Database, path, services, name))
                    error = QStringLiteral("Failed to update .env");
                return error;
            },
            [this, weak](std::optional<QString> error) {
                if (auto live = weak.lock()) sendServiceSetResult(*live, SiteServiceCategory::Database, error);
            });
        return;
    }
    std::optional<QString> error;
    if (!SiteEnvFile::applySelection(selection, *category, *siteAt, services, std::nullopt))
        error = selection.kind == SiteEnvFile::CurrentSelection::Kind::Unmanaged ? QStringLiteral("Failed to restore .env")
                                                                                 : QStringLiteral("Failed to update .env");
    sendServiceSetResult(*session, *category, error);
}

void SitePanel::sendServiceSetResult(DevtoolsSession& session, SiteServiceCategory category, const std::optional<QString>& error)
{
    if (!error && m_env.siteInfo)
        if (const auto info = m_env.siteInfo(session.site)) session.broadcast(*info);
    session.broadcast(serviceSetResult(category, !error, error));
}

} // namespace zenk::sitepanel
