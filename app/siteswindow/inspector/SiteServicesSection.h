#pragma once

#include "sites/Kestro.h"
#include "sites/KestroSite.h"
#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceCategory.h"
#include "siteswindow/inspector/SiteDatabasePicker.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <functional>
#include <optional>

namespace zenk {

// Where the services section gets the installed optional services and the catalogue,
// and how it installs one. The optional services come with their own subsystem; until
// the application sets these, there are none and an install answers that it cannot.
struct SiteServicesSource
{
    std::function<QList<SiteServiceRecord>()> storedServices;
    std::function<QList<AvailableServiceEntry>()> availableServices;
    using InstallDone = std::function<void(std::optional<SiteServiceRecord>, std::optional<QString> error)>;
    // Hears the port the new service takes (the type's default, or the next free one when
    // another server holds it) before its download starts; any thread.
    using PortChosen = std::function<void(const QString &port)>;
    std::function<void(const QString &type, std::function<void(double)> progress, InstallDone done, PortChosen portChosen)>
        installService;
    std::function<void()> openServicesSettings;

    static SiteServicesSource &shared();
    static void reset();
};

// The "Services" section of a framework site: database, queue, cache and broadcasting
// as the .env has them, switched to built-in options or installed services, with the
// database row and its picker. Main thread; .env work runs on the pool.
class SiteServicesSection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isTorvane READ isTorvane NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY changed)
    Q_PROPERTY(QString envNotice READ envNotice NOTIFY changed)
    Q_PROPERTY(QString databaseDisplayName READ databaseDisplayNameText NOTIFY changed)
    Q_PROPERTY(bool databaseOpens READ databaseOpens NOTIFY changed)
    Q_PROPERTY(QString databaseHelp READ databaseHelp NOTIFY changed)
    Q_PROPERTY(bool showChangeDatabase READ showChangeDatabase NOTIFY changed)
    Q_PROPERTY(bool canCopyDatabasePassword READ canCopyDatabasePassword NOTIFY changed)
    Q_PROPERTY(QString copyPasswordTitle READ copyPasswordTitle CONSTANT)
    Q_PROPERTY(QObject *picker READ pickerObject NOTIFY pickerChanged)
    Q_PROPERTY(QString notTorvaneText READ notTorvaneText CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString manageTitle READ manageTitle CONSTANT)
    Q_PROPERTY(QString manageLinkTitle READ manageLinkTitle CONSTANT)
    Q_PROPERTY(QString changeTitle READ changeTitle CONSTANT)

public:
    SiteServicesSection(KestroSitePtr site, QObject *parent = nullptr);

    static QString rowTitle(SiteServiceCategory category);
    bool isTorvane() const { return m_isTorvane; }
    QVariantList rows() const;
    std::optional<SiteEnvFile::CurrentSelection> selection(SiteServiceCategory category) const;
    QString selectionLabel(SiteServiceCategory category) const;
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    // After Zenk wrote the site's .env: that other users can read it, when they can.
    QString envNotice() const { return m_envNotice; }
    std::optional<QString> databaseName() const { return m_databaseName; }
    std::optional<QString> databaseDisplayName() const;
    QString databaseDisplayNameText() const { return databaseDisplayName().value_or(QString()); }
    bool databaseOpens() const { return m_credentials.has_value() && !m_databaseApp.isEmpty(); }
    QString databaseAppName() const { return m_databaseApp; }
    QString databaseHelp() const;
    bool showChangeDatabase() const;
    // The database web UI never logs in by itself: its login form wants the password the
    // site's .env holds, which the user may copy from here (never put into a link).
    bool canCopyDatabasePassword() const { return m_credentials && !m_credentials->password.isEmpty(); }
    QString copyPasswordTitle() const { return QStringLiteral("Copy Password"); }
    Q_INVOKABLE void copyDatabasePassword();
    SiteDatabasePicker *picker() const { return m_picker; }
    QObject *pickerObject() const { return m_picker; }
    QString notTorvaneText() const { return QStringLiteral("Per-site service switching is available for Torvane apps."); }
    QString heading() const { return QStringLiteral("Services"); }
    QString manageTitle() const { return QStringLiteral("Manage Services"); }
    QString manageLinkTitle() const { return QStringLiteral("Manage Services…"); }
    QString changeTitle() const { return QStringLiteral("Change…"); }
    std::optional<double> installProgress(SiteServiceCategory category) const;
    // What the row of a running install says: "Installing on port 3307…" once the port is
    // known, "Installing…" before.
    QString installingText(SiteServiceCategory category) const;

    // Emitted once the first load of the selections has finished.
    void loadServices();
    void refreshSelection(SiteServiceCategory category);
    void select(const QString &id, SiteEnvFile::CurrentSelection::Kind kind, SiteServiceCategory category);
    void install(const AvailableServiceEntry &entry, SiteServiceCategory category);
    void loadDatabaseCredentials();
    Q_INVOKABLE void openSiteDatabase();
    Q_INVOKABLE void openServicesSettings();
    Q_INVOKABLE void changeDatabase();
    Q_INVOKABLE void closePicker();
    // A menu item of a row by its kind ("native", "service", "install") and id.
    Q_INVOKABLE void chooseMenuItem(const QString &category, const QString &kind, const QString &id);

signals:
    void changed();
    void pickerChanged();
    void loaded();
    void selectionApplied(); // a menu choice has been written and re-read (tests)

private:
    void openPicker(SiteDatabasePickerRequest request);
    QList<SiteServiceRecord> storedServices() const;

    KestroSitePtr m_site;
    bool m_isTorvane = false;
    QMap<SiteServiceCategory, SiteEnvFile::CurrentSelection> m_selections;
    QMap<SiteServiceCategory, double> m_installing;
    QMap<SiteServiceCategory, QString> m_installPorts;
    std::optional<QString> m_errorMessage;
    QString m_envNotice;
    std::optional<QString> m_databaseName;
    std::optional<DatabaseCredentials> m_credentials;
    QString m_databaseApp;
    QPointer<SiteDatabasePicker> m_picker;
};

} // namespace zenk
