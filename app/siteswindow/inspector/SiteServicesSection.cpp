/*
 * Shows which database, queue, cache and broadcasting service a site uses and carries out changes
 * to that choice. loadServices() reads the current state, rows() turns it into menu data, and
 * chooseMenuItem() routes a picked item to select() or install(). Choosing or installing a
 * database service goes through a picker first; other choices are written directly, and a
 * successful write ends in refreshSelection(), which reads the .env again. Slow work runs on pool
 * threads, while members change only in calls queued to the application object or made directly on
 * the main thread. The service list, catalogue and installer come from the replaceable
 * SiteServicesSource.
 */
#include "siteswindow/inspector/SiteServicesSection.h"

#include "platform/AppEvents.h"
#include "desktop/ExternalApps.h"
#include "sites/KestroConfig.h"
#include "siteswindow/inspector/InspectorServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

namespace zenk {

namespace {

SiteServicesSource defaultSource()
{
    // All four functions this section calls are set, so it also works before another source is put
    // in place: menus then offer no services, and an install ends at once with an error text and
    // no record.
    SiteServicesSource s;
    s.storedServices = [] { return QList<SiteServiceRecord>(); };
    s.availableServices = [] { return QList<AvailableServiceEntry>(); };
    s.installService = [](const QString &type, std::function<void(double)>, SiteServicesSource::InstallDone done,
                          SiteServicesSource::PortChosen) {
        done(std::nullopt, QStringLiteral("No installable service for type ") + type);
    };
    s.openServicesSettings = [] {
        AppEvents::shared().notify(QStringLiteral("ShowSettingsPanel"), {{QStringLiteral("panel"), QStringLiteral("services")}});
    };
    return s;
}

} // namespace

SiteServicesSource &SiteServicesSource::shared()
{
    static SiteServicesSource source = defaultSource();
    return source;
}

void SiteServicesSource::reset()
{
    // Assigns into the existing object instead of making a new one, so references handed out by
    // shared() stay valid and see the defaults.
    shared() = defaultSource();
}

SiteServicesSection::SiteServicesSection(KestroSitePtr site, QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
{
}

QString SiteServicesSection::rowTitle(SiteServiceCategory category)
{
    switch (category) {
    case SiteServiceCategory::Database:
        return QStringLiteral("Database");
    case SiteServiceCategory::Queue:
        return QStringLiteral("Queue");
    case SiteServiceCategory::Cache:
        return QStringLiteral("Cache");
    case SiteServiceCategory::Broadcasting:
        return QStringLiteral("Broadcasting");
    }
    return {};
}

QList<SiteServiceRecord> SiteServicesSection::storedServices() const
{
    return SiteServicesSource::shared().storedServices();
}

std::optional<SiteEnvFile::CurrentSelection> SiteServicesSection::selection(SiteServiceCategory category) const
{
    const auto it = m_selections.constFind(category);
    if (it == m_selections.constEnd())
        return std::nullopt;
    return *it;
}

QString SiteServicesSection::selectionLabel(SiteServiceCategory category) const
{
    const auto current = selection(category);
    if (!current || current->kind == SiteEnvFile::CurrentSelection::Kind::Unmanaged)
        return QStringLiteral("Not managed by Zenk");
    if (current->kind == SiteEnvFile::CurrentSelection::Kind::Native) {
        for (const auto &option : SiteEnvFile::nativeOptions(category))
            if (option.id == current->id)
                return option.displayName;
        // An id that is no longer among the native options is shown raw, so the row still tells
        // what was read.
        return current->id;
    }
    for (const auto &service : storedServices())
        if (service.id == current->id)
            return service.name;
    return QStringLiteral("Service");
}

std::optional<double> SiteServicesSection::installProgress(SiteServiceCategory category) const
{
    const auto it = m_installing.constFind(category);
    if (it == m_installing.constEnd())
        return std::nullopt;
    // A missing key means no install is running, while a stored 0.0 means one has started without
    // reporting progress; callers must test the optional, not the number.
    return *it;
}

QString SiteServicesSection::installingText(SiteServiceCategory category) const
{
    const QString port = m_installPorts.value(category);
    return port.isEmpty() ? QStringLiteral("Installing…") : QStringLiteral("Installing on port %1…").arg(port);
}

QVariantList SiteServicesSection::rows() const
{
    // Each menu is built in a fixed order: native options, installed services, then installable
    // ones. A divider is added only in front of a group that has entries, so none is left hanging
    // at the end. The kind strings are the ones chooseMenuItem() compares against, and an install
    // item carries the service type as its id.
    QVariantList rows;
    const auto services = storedServices();
    const auto catalogue = SiteServicesSource::shared().availableServices();
    for (const auto category : allSiteServiceCategories()) {
        QVariantList items;
        for (const auto &option : SiteEnvFile::nativeOptions(category))
            items.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("native")},
                                     {QStringLiteral("id"), option.id},
                                     {QStringLiteral("title"), option.displayName}});
        const auto installed = SiteEnvFile::installedServices(category, services);
        if (!installed.isEmpty()) {
            items.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("divider")}});
            for (const auto &service : installed)
                items.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("service")},
                                         {QStringLiteral("id"), service.id},
                                         {QStringLiteral("title"), service.name}});
        }
        const auto choices = SiteEnvFile::serviceChoices(category, services, catalogue);
        if (!choices.isEmpty()) {
            items.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("divider")}});
            for (const auto &entry : choices)
                items.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("install")},
                                         {QStringLiteral("id"), entry.type},
                                         {QStringLiteral("title"), QStringLiteral("Install ") + entry.label + QStringLiteral("…")}});
        }
        const auto progress = installProgress(category);
        rows.append(QVariantMap{{QStringLiteral("category"), rawValue(category)},
                                {QStringLiteral("title"), rowTitle(category)},
                                {QStringLiteral("label"), selectionLabel(category)},
                                {QStringLiteral("installing"), progress.has_value()},
                                {QStringLiteral("progress"), progress.value_or(0.0)},
                                {QStringLiteral("installingText"), installingText(category)},
                                {QStringLiteral("items"), items}});
    }
    return rows;
}

std::optional<QString> SiteServicesSection::databaseDisplayName() const
{
    if (m_databaseName)
        return m_databaseName;
    if (!m_credentials)
        return std::nullopt;
    QString name = m_credentials->database;
    // The slash belongs to the prefix so that only files inside the site folder are shortened. For
    // a site at /srv/shop, /srv/shop/database/app.sqlite becomes database/app.sqlite, while
    // /srv/shop2/app.sqlite stays whole.
    const QString prefix = m_site->path() + QLatin1Char('/');
    if (name.startsWith(prefix))
        name = name.mid(prefix.size());
    return name;
}

QString SiteServicesSection::databaseHelp() const
{
    const QString name = databaseDisplayNameText();
    if (!databaseOpens())
        return name;
    return QStringLiteral("Open ") + name + QStringLiteral(" in ") + m_databaseApp;
}

bool SiteServicesSection::showChangeDatabase() const
{
    const auto current = selection(SiteServiceCategory::Database);
    return current && current->kind == SiteEnvFile::CurrentSelection::Kind::Service;
}

void SiteServicesSection::loadServices()
{
    m_isTorvane = QFileInfo::exists(m_site->path() + QStringLiteral("/ostrel"));
    emit changed();
    // Without the marker entry in the site folder nothing further is read, but loaded() is still
    // emitted, so a listener waiting for it is not left hanging.
    if (!m_isTorvane) {
        emit loaded();
        return;
    }
    loadDatabaseCredentials();
    // The path and the service list are copied here, so the worker reads files without touching
    // the section or the shared source.
    const QString path = m_site->path();
    const auto services = storedServices();
    QPointer<SiteServicesSection> self(this);
    QThreadPool::globalInstance()->start([self, path, services] {
        QMap<SiteServiceCategory, SiteEnvFile::CurrentSelection> selections;
        for (const auto category : allSiteServiceCategories())
            selections.insert(category, SiteEnvFile::currentSelection(category, path, services));
        const auto name = SiteEnvFile::databaseName(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, selections, name] {
                if (!self)
                    return;
                self->m_selections = selections;
                self->m_databaseName = name;
                emit self->changed();
                emit self->loaded();
            },
            Qt::QueuedConnection);
    });
}

void SiteServicesSection::refreshSelection(SiteServiceCategory category)
{
    // Reads the file back instead of trusting the requested choice, so the row shows what is
    // really stored. This happens on the calling thread, and the section must still be alive,
    // which is why the queued callers test self first.
    m_selections.insert(category, SiteEnvFile::currentSelection(category, m_site->path(), storedServices()));
    // Only after a change Zenk made: the file now holds what it wrote.
    m_envNotice = SiteEnvFile::readableByOthers(SiteEnvFile::envPath(m_site->path())).value_or(QString());
    if (category == SiteServiceCategory::Database) {
        m_databaseName = SiteEnvFile::databaseName(m_site->path());
        loadDatabaseCredentials();
    }
    emit changed();
}

void SiteServicesSection::select(const QString &id, SiteEnvFile::CurrentSelection::Kind kind,
                                 SiteServiceCategory category)
{
    const SiteEnvFile::CurrentSelection choice{kind, id};
    // Picking the current entry again writes nothing and leaves an earlier error message in place.
    if (selection(category) == choice)
        return;
    m_errorMessage.reset();
    emit changed();
    const auto services = storedServices();
    // A database service also needs a database inside it, so nothing is written yet: the picker
    // opens with the service preselected, and its databaseChanged signal brings the result back.
    // An id that matches no stored service falls through to the direct write below.
    if (category == SiteServiceCategory::Database && kind == SiteEnvFile::CurrentSelection::Kind::Service) {
        for (const auto &service : services)
            if (service.id == id) {
                openPicker({service});
                return;
            }
    }
    const QString path = m_site->path();
    QPointer<SiteServicesSection> self(this);
    QThreadPool::globalInstance()->start([self, choice, category, path, services] {
        const bool ok = SiteEnvFile::applySelection(choice, category, path, services, std::nullopt);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ok, category] {
                if (!self)
                    return;
                if (ok)
                    self->refreshSelection(category);
                else
                    self->m_errorMessage = QStringLiteral("Couldn't update ") + rowTitle(category) + QLatin1Char('.');
                // Both signals follow a failed write too; only m_errorMessage tells the outcomes
                // apart.
                emit self->changed();
                emit self->selectionApplied();
            },
            Qt::QueuedConnection);
    });
}

void SiteServicesSection::install(const AvailableServiceEntry &entry, SiteServiceCategory category)
{
    m_errorMessage.reset();
    // The key's presence marks the install as running, so it must be set before the installer is
    // called, or early reports would be dropped.
    m_installing.insert(category, 0.0);
    m_installPorts.remove(category);
    emit changed();
    QPointer<SiteServicesSection> self(this);
    // News of the install from any thread, applied on the main thread while it still runs.
    auto whileInstalling = [self, category](std::function<void(SiteServicesSection &)> update) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, category, update] {
                // Reports may still be queued when the install ends. Say 0.4 arrives while it runs
                // and replaces 0.0; done then removes the key, and a late 0.9 finds no entry and
                // is dropped. Without this test that insert would bring the progress display back
                // for good.
                if (!self || !self->m_installing.contains(category))
                    return;
                update(*self);
                emit self->changed();
            },
            Qt::QueuedConnection);
    };
    auto progress = [whileInstalling, category](double fraction) {
        whileInstalling([category, fraction](SiteServicesSection &s) { s.m_installing.insert(category, fraction); });
    };
    auto portChosen = [whileInstalling, category](const QString &port) {
        whileInstalling([category, port](SiteServicesSection &s) { s.m_installPorts.insert(category, port); });
    };
    // Queued even when the installer answers during the call itself, so the result is handled only
    // after install() has returned. The running state is cleared first, whatever the outcome.
    auto done = [self, category, entry](std::optional<SiteServiceRecord> service, std::optional<QString> error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, category, entry, service, error] {
                if (!self)
                    return;
                self->m_installing.remove(category);
                self->m_installPorts.remove(category);
                if (!service) {
                    self->m_errorMessage =
                        error.value_or(QStringLiteral("Couldn't install ") + entry.label + QLatin1Char('.'));
                } else if (category == SiteServiceCategory::Database) {
                    // The new service is handed to the picker and the .env stays untouched until a
                    // database is chosen; other categories are applied right away in the next
                    // branch.
                    self->openPicker({*service});
                } else if (SiteEnvFile::applySelection(SiteEnvFile::CurrentSelection::service(service->id), category,
                                                       self->m_site->path(), self->storedServices(), std::nullopt)) {
                    self->refreshSelection(category);
                } else {
                    self->m_errorMessage = entry.label + QStringLiteral(" installed but couldn't update ")
                                           + rowTitle(category) + QLatin1Char('.');
                }
                emit self->changed();
            },
            Qt::QueuedConnection);
    };
    SiteServicesSource::shared().installService(entry.type, progress, done, portChosen);
}

void SiteServicesSection::loadDatabaseCredentials()
{
    // m_databaseApp is kept in step with the credentials: it names an app when they exist and is
    // empty when they don't. The installed check is repeated on each load, so a desktop client
    // added later is picked up at the next one.
    m_credentials = zenk::databaseCredentials(m_site->path());
    if (m_credentials)
        m_databaseApp = TablePlus().isInstalled() ? QStringLiteral("TablePlus") : QStringLiteral("Adminer");
    else
        m_databaseApp.clear();
    emit changed();
}

void SiteServicesSection::openSiteDatabase()
{
    if (!m_credentials || m_databaseApp.isEmpty())
        return;
    // Edits go to a copy, so m_credentials keeps the values as loaded. The name read from the .env
    // replaces the one in the credentials when there is one.
    DatabaseCredentials copy = *m_credentials;
    if (m_databaseName)
        copy.database = *m_databaseName;
    // Comes after the name is replaced, so a relative path from either source is resolved. For a
    // site at /srv/shop, database/app.sqlite becomes /srv/shop/database/app.sqlite; a path that
    // already starts with a slash is kept.
    if (copy.driver == QLatin1String("sqlite") && !copy.database.startsWith(QLatin1Char('/')))
        copy.database = QDir(m_site->path()).filePath(copy.database);
    if (m_databaseApp == QLatin1String("TablePlus"))
        TablePlus().openConnection(copy);
    else if (const auto url = validUrl(adminerLoginUrl(copy, KestroConfig::load().tld)))
        InspectorServices::shared().openUrl(*url);
    InspectorServices::shared().track(QStringLiteral("general_site_click"),
                                      {{QStringLiteral("button"), QStringLiteral("Database")}});
}

void SiteServicesSection::copyDatabasePassword()
{
    if (canCopyDatabasePassword())
        InspectorServices::shared().copyText(m_credentials->password);
}

void SiteServicesSection::openServicesSettings()
{
    SiteServicesSource::shared().openServicesSettings();
}

void SiteServicesSection::changeDatabase()
{
    // No signal is needed here, because openPicker() emits changed() and so also clears the
    // message on screen. The empty request opens the picker without a preselected service.
    m_errorMessage.reset();
    openPicker({});
}

void SiteServicesSection::openPicker(SiteDatabasePickerRequest request)
{
    // An idle picker is replaced at once. One that is still working is not deleted: it stays a
    // child of the section, and its databaseChanged still refreshes the row when the change
    // completes.
    if (m_picker && !m_picker->working())
        m_picker->deleteLater();
    auto *picker = new SiteDatabasePicker(std::move(request), m_site->path(), m_site->site(), m_databaseName,
                                          storedServices(), this);
    connect(picker, &SiteDatabasePicker::databaseChanged, this,
            [this] { refreshSelection(SiteServiceCategory::Database); });
    connect(picker, &SiteDatabasePicker::finished, this, [this, picker] {
        // An older picker can finish after a newer one has taken its place; the comparison keeps
        // it from closing the newer one.
        if (m_picker == picker)
            closePicker();
    });
    m_picker = picker;
    emit pickerChanged();
    emit changed();
    // Started last, so the signals are connected and the views have the new picker before any
    // result comes.
    picker->loadDatabases();
}

void SiteServicesSection::closePicker()
{
    if (!m_picker)
        return;
    // The member is cleared first, so whoever reads it on pickerChanged() finds no picker.
    // deleteLater() is needed because this can run inside the picker's own finished signal, where
    // a direct delete would destroy the sender while it is still emitting.
    SiteDatabasePicker *picker = m_picker;
    m_picker = nullptr;
    // A change that is running still completes and re-reads the .env.
    if (!picker->working())
        picker->deleteLater();
    else
        connect(picker, &SiteDatabasePicker::changed, picker, [picker] {
            if (!picker->working())
                picker->deleteLater();
        });
    emit pickerChanged();
}

void SiteServicesSection::chooseMenuItem(const QString &category, const QString &kind, const QString &id)
{
    const auto c = siteServiceCategory(category);
    if (!c)
        return;
    // A kind outside these three, such as a divider, does nothing.
    if (kind == QLatin1String("native"))
        select(id, SiteEnvFile::CurrentSelection::Kind::Native, *c);
    else if (kind == QLatin1String("service"))
        select(id, SiteEnvFile::CurrentSelection::Kind::Service, *c);
    else if (kind == QLatin1String("install"))
        for (const auto &entry : SiteServicesSource::shared().availableServices())
            if (entry.type == id) {
                // The menu item carries only the type, so the full entry is looked up again in the
                // current catalogue. A type that has since left it installs nothing, and the break
                // keeps a repeated type from starting a second install.
                install(entry, *c);
                break;
            }
}

} // namespace zenk
