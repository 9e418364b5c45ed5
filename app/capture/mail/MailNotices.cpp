/*
 * Decides whether an arriving mail is announced at once or held for a joint notice. mailArrived
 * posts directly after a quiet spell, else it stores the mail's details and schedules tick(),
 * which posts the held mails when due or asks for the remaining time. Both go through postHeld,
 * which picks the single or the burst wording.
 */
#include "capture/mail/MailNotices.h"

#include <algorithm>

namespace zenk {

MailNoticeCoalescer::MailNoticeCoalescer(Post post, Clock clock, Schedule schedule, Timing timing)
    : m_post(std::move(post)), m_clock(std::move(clock)), m_schedule(std::move(schedule)), m_timing(timing)
{
}

MailNotice MailNoticeCoalescer::singleNotice(const QString& mailbox, const QString& mailId, const QString& subject)
{
    return {QStringLiteral("New mail in ") + mailbox, subject,
            {{QStringLiteral("mailbox"), mailbox}, {QStringLiteral("mailId"), mailId}}, 1};
}

MailNotice MailNoticeCoalescer::burstNotice(int count, const QStringList& mailboxes, const QString& lastMailbox,
                                            const QString& lastMailId, const QString& lastSubject)
{
    MailNotice notice;
    notice.count = count;
    notice.title = QStringLiteral("%1 new mails").arg(count);
    if (mailboxes.size() == 1) {
        notice.title += QStringLiteral(" in ") + mailboxes.first();
        notice.body = lastSubject;
    } else {
        notice.body = QStringLiteral("In ") + mailboxes.join(QStringLiteral(", "));
    }
    // A click opens the newest of them.
    notice.userInfo = {{QStringLiteral("mailbox"), lastMailbox}, {QStringLiteral("mailId"), lastMailId}};
    return notice;
}

// Meaningful only while mails are held. With 2000 and 10000 ms, a hold begun at 500 whose last
// mail came at 1500 is due at min(3500, 10500) = 3500; mails arriving every second push that on
// until 10500 caps it.
qint64 MailNoticeCoalescer::dueAt() const
{
    return std::min(m_lastArrival + m_timing.quietMs, m_holdStart + m_timing.maxHoldMs);
}

void MailNoticeCoalescer::mailArrived(const QString& mailbox, const QString& mailId, const QString& subject)
{
    const qint64 now = m_clock();
    // Held mails whose moment passed without a tick (a busy event loop) are told first.
    if (m_held > 0 && now >= dueAt())
        postHeld();
    // Has to be worked out before m_lastArrival is overwritten. m_seenAny makes the first mail
    // count as following a quiet spell even when the clock starts near 0.
    const bool afterQuiet = !m_seenAny || now - m_lastArrival >= m_timing.quietMs;
    m_seenAny = true;
    m_lastArrival = now;
    if (afterQuiet && m_held == 0) {
        m_post(singleNotice(mailbox, mailId, subject));
        return;
    }
    // The mailbox list is emptied when a new hold begins, not when the old one is posted, as
    // postHeld still reads it.
    if (m_held == 0) {
        m_holdStart = now;
        m_heldMailboxes.clear();
    }
    ++m_held;
    if (!m_heldMailboxes.contains(mailbox))
        m_heldMailboxes.append(mailbox);
    m_lastMailbox = mailbox;
    m_lastMailId = mailId;
    m_lastSubject = subject;
    m_schedule(dueAt() - now);
}

void MailNoticeCoalescer::tick()
{
    // A tick can come after mailArrived has already posted the held mails itself; there is nothing
    // left to tell then.
    if (m_held == 0)
        return;
    const qint64 now = m_clock();
    if (now >= dueAt())
        postHeld();
    else
        m_schedule(dueAt() - now);
}

void MailNoticeCoalescer::postHeld()
{
    const int count = m_held;
    // Reset before posting, so heldCount() already reads 0 inside the callback.
    m_held = 0;
    if (count == 1)
        m_post(singleNotice(m_lastMailbox, m_lastMailId, m_lastSubject));
    else
        m_post(burstNotice(count, m_heldMailboxes, m_lastMailbox, m_lastMailId, m_lastSubject));
}

} // namespace zenk
