#pragma once

#include "MimeConverter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <expected>
#include <mutex>

namespace zenk::mailserver {

// Messages acknowledged to an SMTP client and not yet acknowledged by the application:
// one file per message in "<storage>/.spool", written and synced (file and folder)
// before the client hears 250, removed once the application has stored the mail. A
// restart delivers whatever is left.
class Spool {
public:
    // Makes the folder (the user's alone) and removes what a catcher killed while it
    // wrote a message left there (removeLeftovers).
    explicit Spool(QString folder);

    QString folder() const { return m_folder; }
    // A new id: time-ordered hex, never a path component other than itself.
    static QString newId();
    static bool isValidId(const QString& id);

    std::expected<void, QString> keep(const ReceivedMessage& message);
    std::expected<ReceivedMessage, QString> load(const QString& id) const;
    // Ids of the kept messages, oldest first.
    QStringList pending() const;
    void remove(const QString& id);
    // Moves a message the application refused aside ("rejected/"), with the reason.
    void reject(const QString& id, const QString& reason);
    // Removes the spool's own temporary files ("<id>.tmp") last changed before
    // `startedAt`: a message being written when its catcher was killed, never
    // acknowledged to its client. Returns how many went.
    int removeLeftovers(const QDateTime& startedAt);

private:
    QString pathOf(const QString& id) const;
    QString temporaryPathOf(const QString& id) const;
    // Syncs the folder so that every rename done before the call is durable. Callers on
    // several threads share one sync when theirs would start while another runs.
    bool syncFolderShared();

    QString m_folder;
    std::mutex m_syncLock;
    std::condition_variable m_synced;
    quint64 m_syncRequested = 0;   // renames asked to be made durable
    quint64 m_syncCompleted = 0;   // renames made durable
    bool m_syncing = false;

};

} // namespace zenk::mailserver
