/*
 * Answers the model's log calls from a fetch thread while the test thread fills the tables and
 * looks at the records, so both sides go through one mutex. A test sets its tables first, lets the
 * model run, then compares the recorded calls. To overtake a read it calls holdNextRead(), waits
 * for isHolding(), triggers the newer read and calls release(). Two free helpers build the entries
 * and pages that go into the tables.
 */
#pragma once

// A logs tool for the model's tests: answers from tables the test fills, records every
// call, and can hold a read until the test lets it go (to overtake it with a newer one).
#include "capture/logs/LogsTool.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>

namespace logstest {

class FakeLogsTool : public zenk::LogsTool {
public:
    std::optional<QString> phpBinary() override
    {
        QMutexLocker lock(&m_mutex);
        return m_php;
    }

    QSet<QString> checkForLogs(const QList<zenk::LogSite>& sites, const QString&) override
    {
        QMutexLocker lock(&m_mutex);
        m_checks.append(sites);
        QSet<QString> found;
        // Sites are matched by name alone; the path counts only in the recorded batch, so one call
        // stays one element of checks().
        for (const zenk::LogSite& site : sites) {
            if (m_sitesWithLogs.contains(site.name))
                found.insert(site.name);
        }
        return found;
    }

    std::optional<QList<zenk::LogFile>> readLogs(const QString& sitePath, const QString&) override
    {
        QMutexLocker lock(&m_mutex);
        m_fileReads.append(sitePath);
        // A site without a table entry gives an empty list, not nullopt.
        return m_files.value(sitePath);
    }

    zenk::LogPage readLog(const zenk::LogReadRequest& request, const QString&) override
    {
        QMutexLocker lock(&m_mutex);
        // Recorded before any hold, so reads() already shows a read that is still waiting.
        m_reads.append(request);
        if (m_holdNext) {
            m_holdNext = false;
            m_held = true;
            // Held at most 20 s, so a test that fails before releasing cannot hang.
            while (m_held) {
                // Waiting gives up the mutex, which lets isHolding(), release() and the setters
                // run meanwhile. A timeout clears the flag and the read answers as if released.
                if (!m_release.wait(&m_mutex, QDeadlineTimer(20000)))
                    m_held = false;
            }
        }
        // Chosen after the hold, so a page set meanwhile is the one returned. The function wins
        // over the table and runs under the mutex: calling this tool from inside it would
        // deadlock.
        if (m_pageFor)
            return m_pageFor(request);
        return m_pages.value(request.logFile);
    }

    // --- set-up ---
    void setPhp(std::optional<QString> php) { QMutexLocker lock(&m_mutex); m_php = std::move(php); }
    void setSitesWithLogs(const QSet<QString>& names) { QMutexLocker lock(&m_mutex); m_sitesWithLogs = names; }
    void setFiles(const QString& sitePath, std::optional<QList<zenk::LogFile>> files)
    {
        QMutexLocker lock(&m_mutex);
        if (files)
            m_files.insert(sitePath, *files);
        else
            m_files.remove(sitePath);
    }
    void setPage(const QString& fileId, const zenk::LogPage& page) { QMutexLocker lock(&m_mutex); m_pages.insert(fileId, page); }
    void setPageFunction(std::function<zenk::LogPage(const zenk::LogReadRequest&)> f) { QMutexLocker lock(&m_mutex); m_pageFor = std::move(f); }
    // The next readLog waits until release().
    void holdNextRead() { QMutexLocker lock(&m_mutex); m_holdNext = true; }
    bool isHolding() { QMutexLocker lock(&m_mutex); return m_held; }
    // Frees only a read already waiting; a hold that no read has taken up yet stays armed.
    void release() { QMutexLocker lock(&m_mutex); m_held = false; m_release.wakeAll(); }

    // --- what happened ---
    QList<zenk::LogReadRequest> reads() { QMutexLocker lock(&m_mutex); return m_reads; }
    QStringList fileReads() { QMutexLocker lock(&m_mutex); return m_fileReads; }
    QList<QList<zenk::LogSite>> checks() { QMutexLocker lock(&m_mutex); return m_checks; }
    // Clears the records only; tables, page function and holds stay.
    void forget() { QMutexLocker lock(&m_mutex); m_reads.clear(); m_fileReads.clear(); m_checks.clear(); }

private:
    QMutex m_mutex;
    QWaitCondition m_release;
    std::optional<QString> m_php = QStringLiteral("/usr/bin/php-fake");
    QSet<QString> m_sitesWithLogs;
    QHash<QString, QList<zenk::LogFile>> m_files;
    QHash<QString, zenk::LogPage> m_pages;
    std::function<zenk::LogPage(const zenk::LogReadRequest&)> m_pageFor;
    bool m_holdNext = false;
    bool m_held = false;
    QList<zenk::LogReadRequest> m_reads;
    QStringList m_fileReads;
    QList<QList<zenk::LogSite>> m_checks;
};

// An entry as the tool would give it.
inline zenk::LogEntry entry(const QString& datetime, const QString& level, const QString& message,
                            const std::optional<QString>& fileName = std::nullopt)
{
    QJsonObject json{{"formattedDatetime", datetime}, {"level", level}, {"message", message}, {"context", QJsonArray()}};
    return zenk::LogEntry::fromJson(json, fileName);
}

// The total is independent of the entries given, such as 100 entries of 5000. Tests that need
// countsPending set it on the result.
inline zenk::LogPage page(const QList<zenk::LogEntry>& entries, qint64 total, bool hasNext,
                          const QList<zenk::LevelCount>& counts = {})
{
    return zenk::LogPage{entries, total, hasNext, counts};
}

} // namespace logstest
