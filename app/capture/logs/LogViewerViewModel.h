#pragma once

#include "capture/logs/LogFolderWatcher.h"
#include "capture/logs/LogRecords.h"
#include "capture/logs/LogsTool.h"
#include "platform/SerialQueue.h"
#include "sites/KestroSite.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// The one model behind the log window. It finds the local sites that have logs, lists
// the selected site's log files, reads pages of entries of the selected file (or of all
// the site's files at once, for the timeline and for searches), filters them by level and
// search text, follows the selected file while it grows, and deletes log files.
//
// Every tool run happens on its own serial queue; results come back to the main thread
// and are dropped when a newer read overtook them (a generation number), when the site or
// the file they were read for is no longer selected. Everything else is main thread only.
//
// The first page of the selected file may come before its counts (a large file read for
// the first time): the page is shown at once, `isCountingEntries` turns true, and a second
// read on the queue brings `total` and `levelCounts`; a newer read overtakes it and the
// older counts are never asked for or dropped.
//
// Setting a field runs its reaction at once, as the window expects: a new site loads its
// files, a new file reloads the entries and starts watching its folder, a search text
// restarts a 0.25 s delay, a different set of levels or the timeline switch reloads.
class LogViewerViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedSite READ selectedSite WRITE setSelectedSite NOTIFY selectedSiteChanged)
    Q_PROPERTY(QString siteFilter READ siteFilter WRITE setSiteFilter NOTIFY siteFilterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool groupDuplicates READ groupDuplicates WRITE setGroupDuplicates NOTIFY groupDuplicatesChanged)
    Q_PROPERTY(bool timelineMode READ timelineMode WRITE setTimelineMode NOTIFY timelineModeChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(bool hasNextPage READ hasNextPage NOTIFY hasNextPageChanged)
    Q_PROPERTY(bool isLoadingEntries READ isLoadingEntries NOTIFY isLoadingEntriesChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY isLoadingMoreChanged)
    Q_PROPERTY(bool isCountingEntries READ isCountingEntries NOTIFY isCountingEntriesChanged)
    Q_PROPERTY(bool isFollowing READ isFollowing NOTIFY isFollowingChanged)
    Q_PROPERTY(QString toolProblem READ toolProblem NOTIFY toolProblemChanged)

public:
    // Where the local sites come from (the site loader by default). Runs on the fetch queue.
    using SiteSource = std::function<QList<KestroSitePtr>()>;

    static constexpr int perPage = 100;
    // A read across files keeps at most this many of the newest entries.
    static constexpr int acrossFilesLimit = 300;
    static constexpr int searchDelayMs = 250;
    static constexpr int pollingIntervalMs = 5000;

    // The window's model: the real tool and the site loader.
    static LogViewerViewModel& shared();

    explicit LogViewerViewModel(std::shared_ptr<LogsTool> tool = {}, SiteSource siteSource = {},
                                QObject* parent = nullptr);
    // Waits for the tool runs already queued.
    ~LogViewerViewModel() override;

    // --- state ---
    qint64 fetchGeneration() const { return m_fetchGeneration; }
    int page() const { return m_page; }
    const QList<KestroSitePtr>& sites() const { return m_sites; }
    QString siteFilter() const { return m_siteFilter; }
    QString selectedSite() const { return m_selectedSite; }
    const QStringList& excludePatterns() const { return m_excludePatterns; }
    QString searchText() const { return m_searchText; }
    const QSet<QString>& selectedLevels() const { return m_selectedLevels; }
    const QList<LevelCount>& levelCounts() const { return m_levelCounts; }
    bool groupDuplicates() const { return m_groupDuplicates; }
    bool timelineMode() const { return m_timelineMode; }
    const QList<LogEntry>& fetchedLogs() const { return m_fetchedLogs; }
    const QList<LogFile>& logFiles() const { return m_logFiles; }
    qint64 total() const { return m_total; }
    bool hasNextPage() const { return m_hasNextPage; }
    bool isLoadingEntries() const { return m_isLoadingEntries; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    // The page is shown and its `total` and `levelCounts` are still being counted.
    bool isCountingEntries() const { return m_isCountingEntries; }
    bool isFollowing() const { return m_isFollowing; }
    const std::optional<LogEntry>& selectedLogEntry() const { return m_selectedLogEntry; }
    const std::optional<QString>& selectedLogEntryId() const { return m_selectedLogEntryId; }
    const std::optional<LogFile>& selectedLogFile() const { return m_selectedLogFile; }
    bool isWatching() const { return m_folderWatcher != nullptr; }
    bool isPolling() const { return m_pollingTimer.isActive(); }
    // Why the tool could not run (no suitable PHP); empty while it runs.
    QString toolProblem() const { return m_toolProblem; }
    // The file whose deletion waits for the user's answer.
    const std::optional<LogFile>& pendingDeletion() const { return m_pendingDeletion; }

    // --- setters; each runs its reaction ---
    void setSelectedSite(const QString& value);
    void setSiteFilter(const QString& value);
    void setExcludePatterns(const QStringList& value);
    void setSearchText(const QString& value);
    void setSelectedLevels(const QSet<QString>& value);
    void setGroupDuplicates(bool value);
    void setTimelineMode(bool value);
    void setSelectedLogEntryId(const std::optional<QString>& value);
    void setSelectedLogFile(const std::optional<LogFile>& value);

    // --- operations ---
    Q_INVOKABLE void loadSites();
    Q_INVOKABLE void refresh();
    void loadLogFiles(const QString& sitePath, std::function<void()> completion = {});
    void clearEntries();
    void reload(bool autoSelectFirst, bool clearEntries);
    void fetchEntries(int page, qint64 generation, bool loadingMore, bool autoSelectFirst);
    void loadMoreIfNeeded(const LogRow& row);
    void startWatching();
    Q_INVOKABLE void stopWatching();
    void handleFolderChange(const QStringList& paths, const QString& watchedFilePath);

    // Deletes a log file of the selected site and reloads the file list. Only a regular
    // file inside the site's folder is deleted.
    void deleteLogFile(const LogFile& file);
    // Deleting asks first: the window shows the pending file and answers.
    void requestDeleteLogFile(const LogFile& file);
    Q_INVOKABLE void confirmDeleteLogFile();
    Q_INVOKABLE void cancelDeleteLogFile();

    // --- rows, exclude patterns and selection moves ---
    QList<LogRow> rows() const;
    int hiddenCount() const;
    static QStringList excludePatterns(const QString& sitePath);
    void saveExcludePatterns() const;
    void addExcludePattern(const QString& pattern);
    void removeExcludePattern(const QString& pattern);
    Q_INVOKABLE void moveSelection(int offset);
    Q_INVOKABLE void selectNextError();

    // The stored key of a site's patterns: its path with one trailing "/" removed.
    static QString siteKey(const QString& sitePath);

    // Blocks until the tool runs queued so far have finished (tests, shutdown).
    void waitForQueue();

signals:
    void sitesChanged();
    void siteFilterChanged();
    void selectedSiteChanged();
    void excludePatternsChanged();
    void searchTextChanged();
    void selectedLevelsChanged();
    void levelCountsChanged();
    void groupDuplicatesChanged();
    void timelineModeChanged();
    void fetchedLogsChanged();
    void logFilesChanged();
    void totalChanged();
    void hasNextPageChanged();
    void isLoadingEntriesChanged();
    void isLoadingMoreChanged();
    void isCountingEntriesChanged();
    void isFollowingChanged();
    void selectedLogEntryChanged();
    void selectedLogEntryIdChanged();
    void selectedLogFileChanged();
    void toolProblemChanged();
    void pendingDeletionChanged();

private:
    void selectSite(const QString& previous);
    void scheduleSearch();
    void liveReread();
    void restoreSelection(bool autoSelectFirst);
    void applyEntries(const QList<LogEntry>& entries, bool autoSelectFirst);
    // The second read of a page that came before its counts: `read` runs on the fetch
    // queue; `fileId` is the file read, none for a read across files.
    void fetchCounts(std::function<LogPage(LogsTool&, const QString&)> read, std::optional<QString> fileId,
                     qint64 generation);
    std::optional<QString> phpOrReport();
    void setToolProblem(const QString& problem);

    void setSites(const QList<KestroSitePtr>& value);
    void setLevelCounts(const QList<LevelCount>& value);
    void setFetchedLogs(const QList<LogEntry>& value);
    void setLogFiles(const QList<LogFile>& value);
    void setTotal(qint64 value);
    void setHasNextPage(bool value);
    void setIsLoadingEntries(bool value);
    void setIsLoadingMore(bool value);
    void setIsCountingEntries(bool value);
    void setIsFollowing(bool value);
    void setSelectedLogEntry(const std::optional<LogEntry>& value);

    // Queues a job on the fetch queue whose result is applied on the main thread while
    // this model exists.
    void onFetchQueue(std::function<std::function<void()>()> job);

    std::shared_ptr<LogsTool> m_tool;
    SiteSource m_siteSource;

    QTimer m_debounceTimer;
    QTimer m_pollingTimer;
    std::unique_ptr<LogFolderWatcher> m_folderWatcher;
    qint64 m_fetchGeneration = 0;
    // m_fetchGeneration as the fetch queue sees it, so that a read already overtaken is
    // not run at all.
    std::atomic<qint64> m_latestGeneration = 0;
    int m_page = 1;
    QList<KestroSitePtr> m_sites;
    QString m_siteFilter;
    QString m_selectedSite;
    QStringList m_excludePatterns;
    QString m_searchText;
    QSet<QString> m_selectedLevels;
    QList<LevelCount> m_levelCounts;
    bool m_groupDuplicates = true;
    bool m_timelineMode = false;
    QList<LogEntry> m_fetchedLogs;
    QList<LogFile> m_logFiles;
    qint64 m_total = 0;
    bool m_hasNextPage = false;
    bool m_isLoadingEntries = false;
    bool m_isLoadingMore = false;
    bool m_isCountingEntries = false;
    bool m_isFollowing = true;
    std::optional<LogEntry> m_selectedLogEntry;
    std::optional<QString> m_selectedLogEntryId;
    std::optional<LogFile> m_selectedLogFile;
    std::optional<LogFile> m_pendingDeletion;
    QString m_toolProblem;

    // Last member: destroyed first, so queued jobs finish while the rest still exists.
    std::unique_ptr<SerialQueue> m_fetchQueue;
};

} // namespace zenk
