#include "studio/sitepanel/SitePanel.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioJson.h"
#include "studio/sitepanel/SiteInfo.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QPointer>

#include <algorithm>

namespace zenk::sitepanel {

using studiojson::flag;
using studiojson::optionalText;
using studiojson::text;

namespace {

// What an operation answers when the environment lacks the part it needs (only a test
// or an incomplete build leaves one out).
QString missing(const char* what) { return QStringLiteral("The site panel has no %1 in this build").arg(QLatin1String(what)); }

QJsonObject actionResult(const QString& action, bool success, const std::optional<QString>& error)
{
    QJsonObject result{{"type", "site.action.result"}, {"action", action}, {"success", success}};
    if (error) result.insert("error", *error);
    return result;
}

// A failed PHP install as the page shows it: the installer's own reason after the
// version, so the person learns what went wrong (a download refused, no disk space).
QString phpInstallFailure(const QString& version, const QString& reason)
{
    QString why = reason.trimmed();
    // The installer's sentence names the version as this one does: said once is enough.
    const QString installers = QStringLiteral("Zenk couldn't install PHP %1: ").arg(version);
    if (why.startsWith(installers)) why = why.mid(installers.size());
    return QStringLiteral("Failed to install PHP ") + version + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
}

QJsonObject installProgress(const QString& type, const QString& key, const QString& value, const QString& state,
                            std::optional<double> fraction = std::nullopt)
{
    QJsonObject message{{"type", type}, {key, value}, {"state", state}};
    if (fraction) message.insert("progress", *fraction);
    return message;
}

} // namespace

SitePanel::SitePanel(DevtoolsOrchestrator& orchestrator, SitePanelEnvironment environment, QObject* parent)
    : QObject(parent), m_orchestrator(orchestrator), m_env(std::move(environment))
{
}

bool SitePanel::handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message)
{
    const QString type = text(message, QLatin1String("type"));
    if (type == QLatin1String("site.info.request")) sendSiteInfo(*session);
    else if (type == QLatin1String("site.action")) performSiteAction(session, message);
    else if (type == QLatin1String("site.service.set")) setSiteService(session, message);
    else if (type == QLatin1String("site.service.install")) installSiteService(session, message);
    else if (type == QLatin1String("site.databases.request")) sendSiteDatabases(session, message);
    else if (type == QLatin1String("site.database.set")) setSiteDatabase(session, message);
    else return false;
    return true;
}

void SitePanel::later(const SessionRef& session, std::function<void(DevtoolsSession&)> job)
{
    QPointer<SitePanel> self(this);
    m_orchestrator.post([self, session, job = std::move(job)] {
        if (!self) return;
        if (auto live = session.lock()) job(*live);
    });
}

void SitePanel::sendSiteInfo(DevtoolsSession& session) { session.broadcast(siteInfoPayload(m_env, session.site)); }

void SitePanel::broadcastSiteInfoToAll()
{
    QPointer<SitePanel> self(this);
    m_orchestrator.post([self] {
        if (!self) return;
        for (const auto& session : self->m_orchestrator.sessions()) self->sendSiteInfo(*session);
    });
}

// --- site actions ---

void SitePanel::performSiteAction(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message)
{
    const QString action = text(message, QLatin1String("action"));
    const std::optional<QString> version = optionalText(message, QLatin1String("version"));
    if (m_env.track) m_env.track(QStringLiteral("devtools_site_action"), {{"action", action}});
    const auto site = m_env.lookUpSite ? m_env.lookUpSite(session->site) : std::nullopt;
    if (!site) {
        session->broadcast(actionResult(action, false, QStringLiteral("Site not found")));
        return;
    }
    const SessionRef weak = session;
    if (action == QLatin1String("open-ide") || action == QLatin1String("open-finder")) {
        const bool editor = action == QLatin1String("open-ide");
        if (editor ? !m_env.openInEditor : !m_env.openFolder) {
            finishSiteAction(weak, action, missing(editor ? "editor opener" : "folder opener"));
            return;
        }
        // Opening hands work to the desktop, which lives on the main thread.
        auto open = editor ? std::function<void()>([f = m_env.openInEditor, s = *site] { f(s); })
                           : std::function<void()>([f = m_env.openFolder, p = site->path] { f(p); });
        QPointer<SitePanel> self(this);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, open, weak, action] {
                open();
                if (self) self->later(weak, [self, weak, action](DevtoolsSession&) { self->finishSiteAction(weak, action, std::nullopt); });
            },
            Qt::QueuedConnection);
        return;
    }
    if (action == QLatin1String("secure") || action == QLatin1String("unsecure") || action == QLatin1String("unisolate")) {
        if (!m_env.runSiteCommand) {
            finishSiteAction(weak, action, missing("command-line tool"));
            return;
        }
        QPointer<SitePanel> self(this);
        m_orchestrator.runInBackground([run = m_env.runSiteCommand, s = *site, action] { run(s, action, QString()); return 0; },
                                       [self, weak, action](int) {
                                           if (self) self->finishSiteAction(weak, action, std::nullopt);
                                       });
        return;
    }
    if (action == QLatin1String("isolate")) {
        if (!version || version->isEmpty()) {
            finishSiteAction(weak, action, QStringLiteral("Missing PHP version"));
            return;
        }
        const QList<PanelPhpVersion> known = m_env.phpVersions ? m_env.phpVersions() : QList<PanelPhpVersion>();
        const auto entry = std::find_if(known.begin(), known.end(), [&](const PanelPhpVersion& php) { return php.version == *version; });
        if (entry == known.end()) {
            finishSiteAction(weak, action, QStringLiteral("Unknown PHP version: ") + *version);
            return;
        }
        if (!m_env.runSiteCommand) {
            finishSiteAction(weak, action, missing("command-line tool"));
            return;
        }
        if (entry->installed) {
            isolate(weak, *site, *version);
            return;
        }
        if (!m_env.installPhp) {
            finishSiteAction(weak, action, missing("PHP installer"));
            return;
        }
        // The install reports to the page; a completed one shows every page the new
        // version before the site is pinned to it.
        const QString v = *version;
        session->broadcast(installProgress("php.install.progress", "version", v, "started"));
        QPointer<SitePanel> self(this);
        m_env.installPhp(
            v,
            [self, weak, v](double fraction) {
                if (self) self->later(weak, [v, fraction](DevtoolsSession& s) {
                    s.broadcast(installProgress("php.install.progress", "version", v, "progress", fraction));
                });
            },
            [self, weak, v, site = *site](std::expected<void, QString> installed) {
                if (!self) return;
                self->later(weak, [self, weak, v, site, installed](DevtoolsSession& s) {
                    s.broadcast(installProgress("php.install.progress", "version", v, installed ? "completed" : "failed"));
                    if (!installed) {
                        self->finishSiteAction(weak, "isolate", phpInstallFailure(v, installed.error()));
                        return;
                    }
                    self->broadcastSiteInfoToAll();
                    self->isolate(weak, site, v);
                });
            });
        return;
    }
    finishSiteAction(weak, action, QStringLiteral("Unknown action: ") + action);
}

void SitePanel::isolate(const SessionRef& session, const PanelSite& site, const QString& version)
{
    QPointer<SitePanel> self(this);
    m_orchestrator.runInBackground([run = m_env.runSiteCommand, site, version] { run(site, QStringLiteral("isolate"), version); return 0; },
                                   [self, session](int) {
                                       if (self) self->finishSiteAction(session, QStringLiteral("isolate"), std::nullopt);
                                   });
}

void SitePanel::finishSiteAction(const SessionRef& session, const QString& action, const std::optional<QString>& error)
{
    const auto live = session.lock();
    if (!live) return;
    // A change is shown as the disk has it now, whatever the command-line tool did.
    if (!error && action != QLatin1String("open-ide") && action != QLatin1String("open-finder")) sendSiteInfo(*live);
    live->broadcast(actionResult(action, !error, error));
}

// --- service selection ---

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
    const auto site = m_env.lookUpSite ? m_env.lookUpSite(session->site) : std::nullopt;
    if (!site) {
        session->broadcast(serviceSetResult(std::nullopt, false, QStringLiteral("Site not found")));
        return;
    }
    if (kind == QLatin1String("service") && !m_env.storedServices) {
        sendServiceSetResult(*session, *category, missing("stored services"));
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
    const QString siteAt = site->path;
    if (*category == SiteServiceCategory::Database && selection.kind == SiteEnvFile::CurrentSelection::Kind::Service
        && !name.isEmpty()) {
        if (!m_env.createDatabase) {
            sendServiceSetResult(*session, *category, missing("database creation"));
            return;
        }
        SiteServiceRecord service;
        for (const auto& s : services)
            if (s.id == selection.id) service = s;
        const SessionRef weak = session;
        QPointer<SitePanel> self(this);
        m_orchestrator.runInBackground(
            [create = m_env.createDatabase, name, siteAt, service, selection, services]() -> std::optional<QString> {
                std::optional<QString> error = create(name, siteAt, service);
                if (!error && !SiteEnvFile::applySelection(selection, SiteServiceCategory::Database, siteAt, services, name))
                    error = QStringLiteral("Failed to update .env");
                return error;
            },
            [self, weak](std::optional<QString> error) {
                if (!self) return;
                if (auto live = weak.lock()) self->sendServiceSetResult(*live, SiteServiceCategory::Database, error);
            });
        return;
    }
    std::optional<QString> error;
    if (!SiteEnvFile::applySelection(selection, *category, siteAt, services, std::nullopt))
        error = selection.kind == SiteEnvFile::CurrentSelection::Kind::Unmanaged ? QStringLiteral("Failed to restore .env")
                                                                                 : QStringLiteral("Failed to update .env");
    sendServiceSetResult(*session, *category, error);
}

void SitePanel::sendServiceSetResult(DevtoolsSession& session, SiteServiceCategory category, const std::optional<QString>& error)
{
    if (!error) sendSiteInfo(session);
    session.broadcast(serviceSetResult(category, !error, error));
}

// --- service install ---

void SitePanel::installSiteService(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message)
{
    const QString categoryText = text(message, QLatin1String("category"));
    const QString serviceType = text(message, QLatin1String("serviceType"));
    // Wiring is the default: only a JSON false turns it off.
    const QJsonValue wireValue = message.value(QLatin1String("wire"));
    const bool wire = !wireValue.isBool() || wireValue.toBool();
    auto fail = [&](const QString& categoryValue, const QString& error) {
        QJsonObject result = actionResult(QStringLiteral("site.service.install"), false, error);
        result.insert("category", categoryValue);
        session->broadcast(result);
    };
    const auto category = siteServiceCategory(categoryText);
    if (!category) return fail(categoryText, QStringLiteral("Unknown category: ") + categoryText);
    if (!SiteEnvFile::serviceTypes(*category).contains(serviceType))
        return fail(rawValue(*category), QStringLiteral("Service does not belong to this category"));
    const auto site = m_env.lookUpSite ? m_env.lookUpSite(session->site) : std::nullopt;
    if (!site) return fail(rawValue(*category), QStringLiteral("Site not found"));
    if (!m_env.installService) return fail(rawValue(*category), missing("service installer"));
    if (m_env.track)
        m_env.track(QStringLiteral("devtools_service_install"), {{"category", rawValue(*category)}, {"service_type", serviceType}});

    const QString categoryValue = rawValue(*category);
    session->broadcast(QJsonObject{{"type", "service.install.progress"}, {"category", categoryValue}, {"serviceType", serviceType},
                                   {"state", "started"}});
    const SessionRef weak = session;
    const QString siteAt = site->path;
    const SiteServiceCategory c = *category;
    QPointer<SitePanel> self(this);
    m_env.installService(
        serviceType,
        [self, weak, categoryValue, serviceType](double fraction) {
            if (self) self->later(weak, [categoryValue, serviceType, fraction](DevtoolsSession& s) {
                s.broadcast(QJsonObject{{"type", "service.install.progress"}, {"category", categoryValue},
                                        {"serviceType", serviceType}, {"state", "progress"}, {"progress", fraction}});
            });
        },
        [self, weak, categoryValue, serviceType, c, wire, siteAt](std::optional<SiteServiceRecord> service, std::optional<QString> text) {
            if (!self) return;
            self->later(weak, [self, weak, categoryValue, serviceType, c, wire, siteAt, service, text](DevtoolsSession& s) {
                s.broadcast(QJsonObject{{"type", "service.install.progress"}, {"category", categoryValue},
                                        {"serviceType", serviceType}, {"state", service ? "completed" : "failed"}});
                self->finishServiceInstall(weak, c, wire, siteAt, service, text);
            });
        });
}

void SitePanel::finishServiceInstall(const SessionRef& session, SiteServiceCategory category, bool wire, const QString& siteAt,
                                     const std::optional<SiteServiceRecord>& service, const std::optional<QString>& message)
{
    const auto live = session.lock();
    if (!live) return;
    auto reply = [&](bool success, const std::optional<QString>& error) {
        QJsonObject result = actionResult(QStringLiteral("site.service.install"), success, error);
        result.insert("category", rawValue(category));
        if (success) result.insert("serviceId", service->id);
        live->broadcast(result);
    };
    if (!service) return reply(false, message);
    if (wire) {
        QMap<QString, QString> vars = SiteEnvFile::parseEnvLines(service->environmentVariables);
        const QMap<QString, QString> connection = SiteEnvFile::categoryVariables(service->type, category);
        for (auto it = connection.begin(); it != connection.end(); ++it) vars.insert(it.key(), it.value());
        // The site keeps the database it already uses.
        if (category == SiteServiceCategory::Database) vars.remove(QStringLiteral("DB_DATABASE"));
        if (!SiteEnvFile::apply(vars, category, siteAt))
            return reply(false, QStringLiteral("Service installed but failed to update .env"));
    }
    sendSiteInfo(*live);
    broadcastSiteInfoToAll();
    reply(true, message);
}

// --- databases ---

void SitePanel::sendSiteDatabases(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message)
{
    const std::optional<QString> serviceId = optionalText(message, QLatin1String("serviceId"));
    auto answer = [serviceId](const QStringList& names, const std::optional<QString>& error) {
        QJsonObject reply{{"type", "site.databases"}, {"databases", QJsonArray::fromStringList(names)}};
        if (error) reply.insert("error", *error);
        if (serviceId) reply.insert("serviceId", *serviceId);
        return reply;
    };
    const auto site = m_env.lookUpSite ? m_env.lookUpSite(session->site) : std::nullopt;
    if (!site) return session->broadcast(answer({}, QStringLiteral("Site not found")));
    std::optional<SiteServiceRecord> service;
    if (serviceId) {
        const QList<SiteServiceRecord> stored = m_env.storedServices ? m_env.storedServices() : QList<SiteServiceRecord>();
        const QStringList databaseTypes = SiteEnvFile::serviceTypes(SiteServiceCategory::Database);
        for (const SiteServiceRecord& s : stored)
            if (s.id == *serviceId && databaseTypes.contains(s.type)) service = s;
        if (!service) return session->broadcast(answer({}, QStringLiteral("Service not found")));
    }
    if (!m_env.listDatabases) return session->broadcast(answer({}, missing("database listing")));
    const SessionRef weak = session;
    m_orchestrator.runInBackground([list = m_env.listDatabases, siteAt = site->path, service] { return list(siteAt, service); },
                                   [weak, answer](std::expected<QStringList, QString> names) {
                                       const auto live = weak.lock();
                                       if (!live) return;
                                       live->broadcast(names ? answer(*names, std::nullopt) : answer({}, names.error()));
                                   });
}

void SitePanel::setSiteDatabase(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message)
{
    const QString action = QStringLiteral("site.database.set");
    if (m_env.track) m_env.track(QStringLiteral("devtools_site_action"), {{"action", "database-set"}});
    const auto site = m_env.lookUpSite ? m_env.lookUpSite(session->site) : std::nullopt;
    if (!site) return session->broadcast(actionResult(action, false, QStringLiteral("Site not found")));
    if (!m_env.useDatabase) return session->broadcast(actionResult(action, false, missing("database switch")));
    const QString database = text(message, QLatin1String("database"));
    const bool create = flag(message, QLatin1String("create"));
    const SessionRef weak = session;
    QPointer<SitePanel> self(this);
    m_orchestrator.runInBackground(
        [use = m_env.useDatabase, database, siteAt = site->path, create] { return use(database, siteAt, create); },
        [self, weak, action](std::optional<QString> error) {
            const auto live = weak.lock();
            if (!self || !live) return;
            if (!error) self->sendSiteInfo(*live);
            live->broadcast(actionResult(action, !error, error));
        });
}

} // namespace zenk::sitepanel
