#pragma once

#include "services/optional/StoredService.h"
#include "core/Debouncer.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace zenk {

class ServiceViewModel;

namespace servicesui {

// The detail panel's inline editing of one stored service: name, port and "Start
// Automatically". Text edits are saved 0.6 s after the last key, on Return or when the
// focus leaves the fields; the switch at once. A refused save keeps the typed text.
class ServiceConfigurationModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the services page.")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY fieldsChanged)
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY fieldsChanged)
    Q_PROPERTY(bool commitPending READ commitPending NOTIFY fieldsChanged)
public:
    static constexpr int commitDelayMs = 600;

    ServiceConfigurationModel(ServiceViewModel& services, std::unique_ptr<Debouncer> commitDelay, QObject* parent = nullptr);

    // Shows a record: a new id replaces the fields and cancels a waiting commit; the
    // same id copies only the values that changed in the record.
    void showService(const std::optional<StoredService>& record);

    QString name() const { return m_name; }
    void setName(const QString& text);
    QString port() const { return m_port; }
    // Keeps the digits only, then waits for the pause.
    void setPort(const QString& text);
    bool autoStart() const { return m_autoStart; }
    void setAutoStart(bool on);
    bool commitPending() const { return m_commit->isPending(); }
    bool hasChanges() const;

    // Return in a field, or the focus left both fields.
    Q_INVOKABLE void commitNow();
    // The section disappears: the waiting commit is dropped.
    Q_INVOKABLE void cancelPending();

signals:
    void fieldsChanged();

private:
    void scheduleCommit();
    void reloadFromStore();

    ServiceViewModel& m_services;
    std::unique_ptr<Debouncer> m_commit;
    std::optional<StoredService> m_record;
    QString m_name;
    QString m_port;
    bool m_autoStart = false;
};

} // namespace servicesui
} // namespace zenk
