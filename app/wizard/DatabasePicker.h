#pragma once

#include "services/optional/StoredService.h"
#include "sites/SiteServiceCategory.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace zenk {

class WizardViewModel;

// The "Database" row of the installer options: the engine and, for MySQL, MariaDB and
// PostgreSQL, the stored service that serves it, or the install of one from the
// catalogue. The rules are static so that they can be checked without a service model;
// the object binds them to the wizard and to the optional-services model for the view.
class DatabasePicker : public QObject {
    Q_OBJECT
    // Each entry {kind: "option"|"header"|"divider", text, value}.
    Q_PROPERTY(QVariantList entries READ entriesForView NOTIFY entriesChanged)
    Q_PROPERTY(QString currentValue READ currentValue NOTIFY entriesChanged)
    Q_MOC_INCLUDE("wizard/WizardViewModel.h")

public:
    struct Entry {
        enum class Kind { Option, Header, Divider };
        Kind kind = Kind::Option;
        QString text;
        QString value;
        bool operator==(const Entry&) const = default;
    };

    // The engines in menu order: "sqlite", "sqlsrv", "mysql", "mariadb", "pgsql".
    static QString displayName(const QString& engine);
    // The stored services offered: database services of the three server types, in stored order.
    static QList<StoredService> databaseServices(const QList<StoredService>& stored);
    static QList<Entry> menu(const QList<StoredService>& stored, const QList<AvailableServiceEntry>& available);
    // "service:<UUID>" of the selected service, else `database`.
    static QString currentValue(const QString& database, const std::optional<QUuid>& serviceId,
                                const QList<StoredService>& stored);
    // Applies a chosen entry to the wizard (an install entry starts the install).
    static void choose(WizardViewModel& wizard, const QString& value, const QList<StoredService>& stored);
    // What the row does on each appearance: keep a selected service, else the first
    // service of the engine, else "sqlite".
    static void reconcile(WizardViewModel& wizard, const QList<StoredService>& stored);

    // The bound row: reads the shared optional-services model.
    explicit DatabasePicker(QObject* parent = nullptr);
    Q_INVOKABLE void setWizard(zenk::WizardViewModel* wizard);
    QVariantList entriesForView() const;
    QString currentValue() const;
    Q_INVOKABLE void choose(const QString& value);
    // Reconciles and asks for the catalogue when it is empty.
    Q_INVOKABLE void appear();

signals:
    void entriesChanged();

private:
    WizardViewModel* m_wizard = nullptr;
};

} // namespace zenk
