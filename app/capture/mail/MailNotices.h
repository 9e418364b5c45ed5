#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace zenk {

// One desktop notice about caught mail.
struct MailNotice {
    QString title;
    QString body;
    QVariantMap userInfo;  // "mailbox" and "mailId" of the newest mail it stands for
    int count = 1;         // how many mails it stands for
    bool operator==(const MailNotice&) const = default;
};

// Turns caught mails into desktop notices without flooding the desktop when a script
// sends hundreds of them. A mail that arrives after a quiet spell is announced at once
// with its own notice ("New mail in <mailbox>", its subject). Mails that follow within
// `quietMs` of the one before are held and announced together as "<n> new mails in
// <mailbox>" (or "<n> new mails" across several mailboxes) once `quietMs` pass without
// another; a stream that never pauses is still announced every `maxHoldMs`.
//
// The clock and the timer are the caller's: `schedule(ms)` asks for tick() to be called
// after ms milliseconds (replacing any earlier request), so the rule runs the same under
// a real timer and under a test's clock. Single thread.
class MailNoticeCoalescer {
public:
    struct Timing {
        qint64 quietMs = 2000;
        qint64 maxHoldMs = 10000;
    };
    using Post = std::function<void(const MailNotice&)>;
    using Clock = std::function<qint64()>;            // milliseconds, never going back
    using Schedule = std::function<void(qint64 delayMs)>;

    MailNoticeCoalescer(Post post, Clock clock, Schedule schedule, Timing timing);

    void mailArrived(const QString& mailbox, const QString& mailId, const QString& subject);
    // The scheduled moment: posts the held mails when their time has come.
    void tick();

    // Mails held for the next notice.
    int heldCount() const { return m_held; }

    // The notice of one mail: "New mail in <mailbox>", its subject as the body.
    static MailNotice singleNotice(const QString& mailbox, const QString& mailId, const QString& subject);
    // The notice of several: `mailboxes` in the order their first mail came. With one
    // mailbox the body is the newest mail's subject, with several it names them.
    static MailNotice burstNotice(int count, const QStringList& mailboxes, const QString& lastMailbox,
                                  const QString& lastMailId, const QString& lastSubject);

private:
    void postHeld();
    qint64 dueAt() const;

    Post m_post;
    Clock m_clock;
    Schedule m_schedule;
    Timing m_timing;
    bool m_seenAny = false;
    qint64 m_lastArrival = 0;
    int m_held = 0;
    qint64 m_holdStart = 0;
    QStringList m_heldMailboxes;
    QString m_lastMailbox;
    QString m_lastMailId;
    QString m_lastSubject;
};

} // namespace zenk
