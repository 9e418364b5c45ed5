#pragma once

#include "integrations/oauth/Integration.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

namespace zenk {

// The single list of saved integrations and the only reader and writer of
// config/integrations.plist. Changes happen on the thread the object lives on (the main
// thread for the shared one): saveIntegration and removeIntegration may be called from
// any thread and are queued there, in call order. `integrations()` may be read from any
// thread (a copy).
//
// The file holds tokens, so it is written atomically with mode 0600 in a 0700 folder. A
// file that exists but does not load is moved aside to "integrations.plist.unreadable"
// before the next save, so the accounts in it are never silently overwritten.
class IntegrationViewModel : public QObject
{
    Q_OBJECT
public:
    // The shared list at config/integrations.plist under the base folder; loads on first use.
    static IntegrationViewModel &shared();
    // A list over another file (tests); loads it at once.
    explicit IntegrationViewModel(const QString &filePath, QObject *parent = nullptr);

    QString filePath() const { return m_filePath; }
    QList<Integration> integrations() const;
    // The records of one type, in file order.
    QList<Integration> integrations(const QString &type) const;
    std::optional<Integration> integration(const QUuid &id) const;

    // Replaces the list by the file's content; a file that does not load leaves the list
    // as it was and is kept aside at the next save. Returns the load error, if any.
    std::optional<QString> load();
    // Writes the whole list; the error (also printed) when the write failed.
    std::optional<QString> save();

    // Queued: replace the record with the same id in place, or append it; then save.
    void saveIntegration(const Integration &integration);
    // Queued: remove the record with this id and save; nothing at all when it is absent.
    void removeIntegration(const Integration &integration);

    // At once, on the list's own thread: replace each record with the same id in place or
    // append it, then save. The save's error, if any (the list in memory keeps the records).
    std::optional<QString> storeNow(const QList<Integration> &records);
    // At once, on the list's own thread: remove the record with this id and save; false
    // when it was absent or the save failed.
    bool removeNow(const QUuid &id);

signals:
    void integrationsChanged();

private:
    void applySave(const Integration &integration);
    void applyRemove(const Integration &integration);

    QString m_filePath;
    mutable QMutex m_mutex;
    QList<Integration> m_integrations;
    bool m_keepUnreadable = false;
};

} // namespace zenk
