#pragma once

#include "sites/SiteServiceCategory.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>

namespace zenk {

// What the database picker is asked to do: pick another database on the site's server,
// or move the site to another installed database server.
struct SiteDatabasePickerRequest
{
    std::optional<SiteServiceRecord> switchEngineTo; // none: change
    bool isChange() const { return !switchEngineTo.has_value(); }
    QString identity() const { return switchEngineTo ? switchEngineTo->id : QStringLiteral("change"); }
};

// The database picker sheet: lists the databases on the server through the command-line
// tool, lets the user pick one or name a new one, then points the site at it. Main
// thread; the tool runs on the pool.
class SiteDatabasePicker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString serverAddress READ serverAddress CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString loadingText READ loadingText CONSTANT)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY changed)
    Q_PROPERTY(QString loadErrorDetail READ loadErrorDetail NOTIFY changed)
    Q_PROPERTY(QStringList databases READ databaseList NOTIFY changed)
    Q_PROPERTY(QString choice READ choice WRITE setChoice NOTIFY changed)
    Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY changed)
    Q_PROPERTY(bool choosingNew READ choosingNew NOTIFY changed)
    Q_PROPERTY(bool newNameInvalid READ isNewNameInvalid NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString actionError READ actionErrorText NOTIFY changed)
    Q_PROPERTY(QString promptText READ promptText NOTIFY changed)
    Q_PROPERTY(QString explanationText READ explanationText NOTIFY changed)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    Q_PROPERTY(QVariantList choices READ choices NOTIFY changed)
    Q_PROPERTY(int choiceIndex READ choiceIndex NOTIFY changed)
    Q_PROPERTY(QString newNamePlaceholder READ newNamePlaceholder CONSTANT)
    Q_PROPERTY(QString invalidHint READ invalidHintText CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)

public:
    static inline const QString newDatabaseMarker = QStringLiteral("__zenk_new__");
    static inline const QString invalidNameHint = QStringLiteral("Use letters, numbers, - and _ (up to 63 characters).");

    SiteDatabasePicker(SiteDatabasePickerRequest request, QString sitePath, QString siteName,
                       std::optional<QString> currentName, QList<SiteServiceRecord> storedServices,
                       QObject *parent = nullptr);

    static bool isValidName(const QString &name);
    static QString suggestedName(const std::optional<QString> &currentName, const QString &siteName);

    QString title() const;
    // Where the server of a switch listens ("127.0.0.1, port 3307"): an install may have
    // taken another port than the type's default. "" for a change.
    QString serverAddress() const;
    bool loading() const { return !m_databases && !m_loadError; }
    QString loadingText() const;
    std::optional<QStringList> databases() const { return m_databases; }
    QStringList databaseList() const { return m_databases.value_or(QStringList()); }
    std::optional<QString> loadError() const { return m_loadError; }
    QString loadErrorText() const { return m_loadError.value_or(QString()); }
    QString loadErrorDetail() const;
    QString choice() const { return m_choice; }
    void setChoice(const QString &choice);
    QString newName() const { return m_newName; }
    void setNewName(const QString &name);
    bool choosingNew() const { return m_choice == newDatabaseMarker; }
    std::optional<QString> targetName() const;
    bool isNewNameInvalid() const;
    bool canSubmit() const;
    bool working() const { return m_working; }
    std::optional<QString> actionError() const { return m_actionError; }
    QString actionErrorText() const { return m_actionError.value_or(QString()); }
    QString promptText() const;
    QString primaryTitle() const;
    QString explanationText() const;
    // The picker's items: every name, then "Create a new database…" for the marker.
    QVariantList choices() const;
    int choiceIndex() const;
    QString newNamePlaceholder() const { return QStringLiteral("new_database"); }
    QString invalidHintText() const { return invalidNameHint; }
    QString cancelTitle() const { return QStringLiteral("Cancel"); }

    // Sets the listing outcome as the tool gave it (what loadDatabases() applies).
    void applyListing(const std::optional<QStringList> &names, const std::optional<QString> &error);
    Q_INVOKABLE void loadDatabases();
    Q_INVOKABLE void submit();

signals:
    void changed();
    // The site now uses the chosen database (the section re-reads its .env).
    void databaseChanged();
    // The sheet may close.
    void finished();

private:
    QString serverName() const { return m_request.switchEngineTo ? m_request.switchEngineTo->name : QString(); }
    bool exists() const;

    SiteDatabasePickerRequest m_request;
    QString m_sitePath;
    QString m_siteName;
    std::optional<QString> m_currentName;
    QList<SiteServiceRecord> m_storedServices;
    std::optional<QStringList> m_databases;
    std::optional<QString> m_loadError;
    QString m_choice;
    QString m_newName;
    bool m_working = false;
    std::optional<QString> m_actionError;
};

} // namespace zenk
