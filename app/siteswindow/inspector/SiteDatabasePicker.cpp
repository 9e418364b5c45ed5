/*
 * Holds the state of a sheet that picks or names a database and points a site at it.
 * loadDatabases() fetches the names on the thread pool and applyListing() stores them with a
 * preselected choice, which setChoice() and setNewName() then alter. Prompts, button title and
 * submit state are worked out from that state on each read, largely through targetName(), and
 * changed() tells views to read again. submit() works on copies in the pool and reports back
 * through the application's thread.
 */
#include "siteswindow/inspector/SiteDatabasePicker.h"

#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceMutation.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

namespace zenk {

SiteDatabasePicker::SiteDatabasePicker(SiteDatabasePickerRequest request, QString sitePath, QString siteName,
                                       std::optional<QString> currentName, QList<SiteServiceRecord> storedServices,
                                       QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_sitePath(std::move(sitePath))
    , m_siteName(std::move(siteName))
    , m_currentName(std::move(currentName))
    , m_storedServices(std::move(storedServices))
{
}

bool SiteDatabasePicker::isValidName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,63}$"));
    return pattern.match(name).hasMatch();
}

QString SiteDatabasePicker::suggestedName(const std::optional<QString> &currentName, const QString &siteName)
{
    // A valid current name is kept as it is, capitals and hyphens included; only a name made from
    // the site name is cleaned.
    if (currentName && isValidName(*currentName))
        return *currentName;
    static const QRegularExpression cleaner(QStringLiteral("[^a-z0-9_]+"));
    QString name = siteName.toLower();
    // Each run of other characters becomes one underscore: "My.Shop 2!" turns into "my_shop_2_",
    // and the trimming below leaves "my_shop_2".
    name.replace(cleaner, QStringLiteral("_"));
    while (name.startsWith(QLatin1Char('_')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    // Cut after the trimming, so leading underscores don't use up the 63 characters that
    // isValidName() allows.
    name = name.left(63);
    return name.isEmpty() ? QStringLiteral("torvane") : name;
}

QString SiteDatabasePicker::title() const
{
    return m_request.isChange() ? QStringLiteral("Change database") : QStringLiteral("Switch to ") + serverName();
}

QString SiteDatabasePicker::serverAddress() const
{
    if (!m_request.switchEngineTo || m_request.switchEngineTo->port.isEmpty())
        return {};
    return QStringLiteral("127.0.0.1, port ") + m_request.switchEngineTo->port;
}

QString SiteDatabasePicker::loadingText() const
{
    return m_request.isChange() ? QStringLiteral("Loading databases…")
                                : QStringLiteral("Loading databases on ") + serverName() + QStringLiteral("…");
}

QString SiteDatabasePicker::loadErrorDetail() const
{
    if (!m_loadError || m_request.isChange())
        return {};
    return QStringLiteral("The site stays on its current database until ") + serverName()
           + QStringLiteral(" can be reached.");
}

void SiteDatabasePicker::setChoice(const QString &choice)
{
    m_choice = choice;
    emit changed();
}

void SiteDatabasePicker::setNewName(const QString &name)
{
    m_newName = name;
    emit changed();
}

// The name submit() would use: the picked one, or the trimmed new name if valid. None before a
// choice is made, which keeps canSubmit() false.
std::optional<QString> SiteDatabasePicker::targetName() const
{
    if (m_choice != newDatabaseMarker) {
        if (m_choice.isEmpty())
            return std::nullopt;
        return m_choice;
    }
    const QString trimmed = m_newName.trimmed();
    if (isValidName(trimmed))
        return trimmed;
    return std::nullopt;
}

bool SiteDatabasePicker::isNewNameInvalid() const
{
    // An empty field isn't reported as invalid, though canSubmit() still refuses it.
    const QString trimmed = m_newName.trimmed();
    return m_choice == newDatabaseMarker && !trimmed.isEmpty() && !isValidName(trimmed);
}

bool SiteDatabasePicker::exists() const
{
    const auto target = targetName();
    return target && m_databases && m_databases->contains(*target);
}

bool SiteDatabasePicker::canSubmit() const
{
    const auto target = targetName();
    if (!target || m_working)
        return false;
    // A switch goes to another server, so even the current name is a real change there.
    if (!m_request.isChange())
        return true;
    // Refuses the current database only while the server lists it. With "shop" current and "shop"
    // and "blog" listed, "shop" is refused; if only "blog" is listed, "shop" may be submitted and
    // gets created.
    return !(m_currentName && *target == *m_currentName && m_databases && m_databases->contains(*target));
}

QString SiteDatabasePicker::promptText() const
{
    if (!m_databases)
        return {};
    const bool empty = m_databases->isEmpty();
    if (m_request.isChange())
        return empty ? QStringLiteral("This server has no databases yet. Name the one to create:")
                     : QStringLiteral("Pick a database on this server, or create one:");
    if (empty)
        return serverName() + QStringLiteral(" has no databases yet. Name the one to create:");
    // With no current name, or one the new server also has, the plain prompt is enough; otherwise
    // the text says which name is missing.
    if (!m_currentName || m_databases->contains(*m_currentName))
        return QStringLiteral("Pick the database on ") + serverName() + QStringLiteral(" this site should use:");
    return *m_currentName + QStringLiteral(" doesn't exist on ") + serverName()
           + QStringLiteral(". Pick a database there, or create one:");
}

QString SiteDatabasePicker::primaryTitle() const
{
    // Until there is a valid target the title stays at the plain wording, so it doesn't promise a
    // creation.
    const bool plainSwitch = !targetName() || exists();
    if (m_request.isChange())
        return plainSwitch ? QStringLiteral("Switch Database") : QStringLiteral("Create and Switch");
    return (plainSwitch ? QStringLiteral("Switch to ") : QStringLiteral("Create and Switch to ")) + serverName();
}

QString SiteDatabasePicker::explanationText() const
{
    const auto target = targetName();
    // canSubmit() is also false while work is running, so the explanation disappears during that
    // time.
    if (!target || !canSubmit())
        return {};
    const QString current = m_currentName.value_or(QString());
    const QString dash = QStringLiteral(" \u2014 ");
    if (m_request.isChange())
        return exists() ? QStringLiteral("Rewrites DB_DATABASE to ") + *target
                              + QStringLiteral(". The app then reads and writes that data instead") + dash + current
                              + QStringLiteral(" is left untouched.")
                        : QStringLiteral("Creates ") + *target + QStringLiteral(" on this server and points the site at it")
                              + dash + current + QStringLiteral(" is left untouched.");
    return exists() ? QStringLiteral("Points the site at ") + *target + QStringLiteral(" on ") + serverName()
                          + QLatin1Char('.')
                    : QStringLiteral("Creates ") + *target + QStringLiteral(" on ") + serverName()
                          + QStringLiteral(" and points the site at it.");
}

QVariantList SiteDatabasePicker::choices() const
{
    QVariantList list;
    for (const QString &name : databaseList())
        list.append(QVariantMap{{QStringLiteral("title"), name}, {QStringLiteral("value"), name}});
    list.append(QVariantMap{{QStringLiteral("title"), QStringLiteral("Create a new database…")},
                            {QStringLiteral("value"), newDatabaseMarker}});
    return list;
}

int SiteDatabasePicker::choiceIndex() const
{
    // choices() puts the marker item after all the names, so its index equals their count: 3 with
    // three databases.
    if (m_choice == newDatabaseMarker)
        return int(databaseList().size());
    // Gives -1 for a choice that isn't listed, such as the empty one before loading.
    return int(databaseList().indexOf(m_choice));
}

void SiteDatabasePicker::applyListing(const std::optional<QStringList> &names, const std::optional<QString> &error)
{
    // No names means the listing failed, which differs from an empty list: a server without
    // databases goes on to the code below.
    if (!names) {
        m_loadError = error.value_or(QStringLiteral("Zenk couldn't list the databases on this server"));
        emit changed();
        return;
    }
    m_databases = *names;
    if (m_currentName && names->contains(*m_currentName)) {
        m_choice = *m_currentName;
    } else {
        // The current database is unset or not on this server, so creation is preselected with a
        // name filled in. A valid current name "shop" is offered again as "shop".
        m_choice = newDatabaseMarker;
        m_newName = suggestedName(m_currentName, m_siteName);
    }
    emit changed();
}

void SiteDatabasePicker::loadDatabases()
{
    // Copied here because the picker may be destroyed before the worker runs; the worker must not
    // read its members.
    const QString path = m_sitePath;
    const auto service = m_request.switchEngineTo;
    QPointer<SiteDatabasePicker> self(this);
    QThreadPool::globalInstance()->start([self, path, service] {
        const auto result = SiteServiceMutation::listDatabases(path, service);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                if (!self)
                    return;
                if (result)
                    self->applyListing(*result, std::nullopt);
                else
                    self->applyListing(std::nullopt, result.error());
            },
            Qt::QueuedConnection);
    });
}

void SiteDatabasePicker::submit()
{
    const auto target = targetName();
    // Checked again here because views can call this directly; a second call during a run ends
    // here, as m_working is set.
    if (!canSubmit() || !target)
        return;
    // Set before changed(), so views that read again find canSubmit() false.
    m_working = true;
    m_actionError.reset();
    emit changed();
    // Without a listing the name counts as not there, so creation is requested.
    const bool create = !m_databases || !m_databases->contains(*target);
    const QString name = *target;
    const QString path = m_sitePath;
    const auto request = m_request;
    const auto services = m_storedServices;
    QPointer<SiteDatabasePicker> self(this);
    QThreadPool::globalInstance()->start([self, name, path, request, services, create] {
        std::optional<QString> error;
        if (request.isChange()) {
            error = SiteServiceMutation::useDatabase(name, path, create);
        } else {
            // A switch calls createDatabase() even for a listed name and ignores the create flag.
            // The .env is changed only if that call gave no error, so a failure there leaves the
            // site's selection alone.
            error = SiteServiceMutation::createDatabase(name, path, request.switchEngineTo);
            if (!error
                && !SiteEnvFile::applySelection(SiteEnvFile::CurrentSelection::service(request.switchEngineTo->id),
                                                SiteServiceCategory::Database, path, services, name))
                error = QStringLiteral("Failed to update .env");
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                if (!self)
                    return;
                self->m_working = false;
                self->m_actionError = error;
                emit self->changed();
                // After an error only changed() is sent: the sheet isn't told to close, and the
                // choice and name stay for another try.
                if (!error) {
                    emit self->databaseChanged();
                    emit self->finished();
                }
            },
            Qt::QueuedConnection);
    });
}

} // namespace zenk
