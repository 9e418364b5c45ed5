/*
 * Holds the log window's state on the main thread and runs the logs tool on a serial fetch queue.
 * A job does the slow work there and returns a closure, which onFetchQueue posts back so that
 * members change and signals go out on the main thread. Choosing a site loads its files; choosing
 * a file reloads the entries and watches its folder; search text, levels and timeline mode reload
 * too. Each reload raises m_fetchGeneration, and answers of an older generation are dropped. A
 * first page may arrive before its counts, which fetchCounts adds with a second read.
 */
#include "capture/logs/LogViewerViewModel.h"

#include "capture/logs/LogLevel.h"
#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "platform/SharedObjects.h"
#include "sites/KestroSiteLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace zenk {

namespace {

const QString groupDuplicatesKey = QStringLiteral("logs_group_duplicates");

// "logs_group_duplicates": true unless a Boolean false is stored.
bool storedGroupDuplicates()
{
    const QVariant value = UserDefaults::value(groupDuplicatesKey);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Text is accepted too: "false" turns grouping off, and any other text, or an absent value,
    // leaves it on.
    const QString text = value.toString();
    if (text == QLatin1String("false"))
        return false;
    return true;
}

// A set has no fixed order; sorting gives the same selection the same text, so warning and error
// become "error,warning". An empty set gives an empty text, which fetchEntries reads as "no level
// filter".
QString levelList(const QSet<QString>& levels)
{
    QStringList sorted(levels.begin(), levels.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(QLatin1Char(','));
}

QList<LevelCount> sortedCounts(QList<LevelCount> counts)
{
    // Stable, so levels that levelCountBefore does not tell apart keep the order they came in.
    std::stable_sort(counts.begin(), counts.end(), levelCountBefore);
    return counts;
}

// A path's folder: the path without its last component.
QString folderOf(const QString& path)
{
    // "/a/b.log" gives "/a", "/b.log" gives "/", and a name without a slash gives an empty text.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return slash == 0 ? QStringLiteral("/") : QString();
    return path.left(slash);
}

} // namespace

LogViewerViewModel& LogViewerViewModel::shared()
{
    // Its fetch queue's thread, its folder watcher and its timers end while the
    // application object is still there, not at the process's end.
    return SharedObjects::make<LogViewerViewModel>("LogViewerViewModel::shared()",
                                                   [] { return new LogViewerViewModel(); });
}

// Both the tool and the source of sites can be passed in; an empty one is replaced by the real
// tool process or the site loader.
LogViewerViewModel::LogViewerViewModel(std::shared_ptr<LogsTool> tool, SiteSource siteSource, QObject* parent)
    : QObject(parent)
    , m_tool(tool ? std::move(tool) : std::make_shared<LogsToolProcess>())
    , m_siteSource(siteSource ? std::move(siteSource) : SiteSource([] { return KestroSiteLoader().loadSites(); }))
    , m_groupDuplicates(storedGroupDuplicates())
    , m_fetchQueue(std::make_unique<SerialQueue>(QStringLiteral("dev.zenk.Zenk.log-viewer")))
{
    // Single-shot and restarted by scheduleSearch, so a run of keystrokes ends in one reload.
    m_debounceTimer.setSingleShot(true);
    m_debounceTimer.setInterval(searchDelayMs);
    connect(&m_debounceTimer, &QTimer::timeout, this, [this] { reload(false, false); });
    m_pollingTimer.setInterval(pollingIntervalMs);
    // Started by startWatching when the folder cannot be watched. Following is checked at each
    // tick, because a reread of page 1 would replace a list that has grown by further pages.
    connect(&m_pollingTimer, &QTimer::timeout, this, [this] {
        if (m_isFollowing)
            liveReread();
    });
}

LogViewerViewModel::~LogViewerViewModel()
{
    // Watching ends first, so no change of the folder queues another job. The queue is reset by
    // hand, before the other members go, because its jobs use this object: they call phpOrReport()
    // and read m_latestGeneration.
    stopWatching();
    m_fetchQueue.reset();
}

void LogViewerViewModel::waitForQueue()
{
    // Being serial, the queue reaches this empty job after the ones queued before it. The closures
    // those jobs returned may still be waiting in the event loop.
    m_fetchQueue->sync([] {});
}

void LogViewerViewModel::onFetchQueue(std::function<std::function<void()>()> job)
{
    // The job runs on the queue's thread and should work on copies taken before it was queued. It
    // returns what is to be done on this object's thread, or an empty function when nothing should
    // change.
    m_fetchQueue->async([this, job = std::move(job)] {
        std::function<void()> apply = job();
        if (apply)
            QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
    });
}

std::optional<QString> LogViewerViewModel::phpOrReport()
{
    // Runs on the fetch queue; the problem text is published on the main thread.
    const auto php = m_tool->phpBinary();
    const QString problem = php ? QString()
                                : QStringLiteral("The logs tool needs PHP 8.1 to 8.5: install one of them in Zenk.");
    // Posted on success as well: the empty text then clears an earlier message.
    QMetaObject::invokeMethod(this, [this, problem] { setToolProblem(problem); }, Qt::QueuedConnection);
    return php;
}

// --- plain setters --------------------------------------------------------------------

#define ZENK_SET(member, value, signal) \
    do {                                \
        if (member == (value))          \
            return;                     \
        member = (value);               \
        emit signal();                  \
    } while (false)

// setSites, setFetchedLogs and setLogFiles signal on every call, even for an equal list. The
// setters built on ZENK_SET return without a signal when the value is the same.
void LogViewerViewModel::setSites(const QList<KestroSitePtr>& value) { m_sites = value; emit sitesChanged(); }
void LogViewerViewModel::setSiteFilter(const QString& value) { ZENK_SET(m_siteFilter, value, siteFilterChanged); }
void LogViewerViewModel::setLevelCounts(const QList<LevelCount>& value) { ZENK_SET(m_levelCounts, value, levelCountsChanged); }
void LogViewerViewModel::setFetchedLogs(const QList<LogEntry>& value) { m_fetchedLogs = value; emit fetchedLogsChanged(); }
void LogViewerViewModel::setLogFiles(const QList<LogFile>& value) { m_logFiles = value; emit logFilesChanged(); }
void LogViewerViewModel::setTotal(qint64 value) { ZENK_SET(m_total, value, totalChanged); }
void LogViewerViewModel::setHasNextPage(bool value) { ZENK_SET(m_hasNextPage, value, hasNextPageChanged); }
void LogViewerViewModel::setIsLoadingEntries(bool value) { ZENK_SET(m_isLoadingEntries, value, isLoadingEntriesChanged); }
void LogViewerViewModel::setIsLoadingMore(bool value) { ZENK_SET(m_isLoadingMore, value, isLoadingMoreChanged); }
void LogViewerViewModel::setIsCountingEntries(bool value) { ZENK_SET(m_isCountingEntries, value, isCountingEntriesChanged); }
void LogViewerViewModel::setIsFollowing(bool value) { ZENK_SET(m_isFollowing, value, isFollowingChanged); }
void LogViewerViewModel::setSelectedLogEntry(const std::optional<LogEntry>& value) { ZENK_SET(m_selectedLogEntry, value, selectedLogEntryChanged); }
void LogViewerViewModel::setToolProblem(const QString& value) { ZENK_SET(m_toolProblem, value, toolProblemChanged); }

#undef ZENK_SET

// --- setters with reactions -----------------------------------------------------------

void LogViewerViewModel::setSelectedSite(const QString& value)
{
    // The member has to change before selectSite runs: that call loads the new site's patterns
    // through setExcludePatterns, which saves them under m_selectedSite. In the other order they
    // would be stored under the old site's key.
    const QString previous = m_selectedSite;
    m_selectedSite = value;
    if (previous != value)
        emit selectedSiteChanged();
    selectSite(previous);
}

void LogViewerViewModel::setExcludePatterns(const QStringList& value)
{
    const bool changed = m_excludePatterns != value;
    m_excludePatterns = value;
    if (changed)
        emit excludePatternsChanged();
    // Saves even an unchanged list; after a change of site this writes the patterns just loaded
    // back under their own key.
    saveExcludePatterns();
}

void LogViewerViewModel::setSearchText(const QString& value)
{
    const bool changed = m_searchText != value;
    m_searchText = value;
    if (changed)
        emit searchTextChanged();
    scheduleSearch();  // every set, even to the same text, starts the delay over
}

void LogViewerViewModel::setSelectedLevels(const QSet<QString>& value)
{
    if (m_selectedLevels == value)
        return;
    m_selectedLevels = value;
    emit selectedLevelsChanged();
    // The old entries stay on screen until the answer arrives, and the selection is kept.
    reload(false, false);
}

void LogViewerViewModel::setGroupDuplicates(bool value)
{
    // No reload is needed: rows() groups the entries already fetched each time it is called.
    const bool changed = m_groupDuplicates != value;
    m_groupDuplicates = value;
    UserDefaults::setValue(groupDuplicatesKey, value);
    if (changed)
        emit groupDuplicatesChanged();
}

void LogViewerViewModel::setTimelineMode(bool value)
{
    if (m_timelineMode == value)
        return;
    m_timelineMode = value;
    emit timelineModeChanged();
    // One file's entries and those of all files are different lists, so the old ones are cleared
    // and the first new one is selected.
    reload(true, true);
}

void LogViewerViewModel::setSelectedLogEntryId(const std::optional<QString>& value)
{
    const std::optional<QString> previous = m_selectedLogEntryId;
    m_selectedLogEntryId = value;
    if (previous == value)
        return;
    emit selectedLogEntryIdChanged();
    // Clearing the id, or setting one that is not among the fetched entries, leaves
    // m_selectedLogEntry as it was; clearEntries resets the entry itself.
    if (!value)
        return;
    for (const LogEntry& entry : m_fetchedLogs) {
        if (entry.id == *value) {
            setSelectedLogEntry(entry);
            return;
        }
    }
}

void LogViewerViewModel::setSelectedLogFile(const std::optional<LogFile>& value)
{
    const std::optional<LogFile> previous = m_selectedLogFile;
    m_selectedLogFile = value;
    if (previous != value)
        emit selectedLogFileChanged();
    // The same file can be set again with a new size after the file list was reread. That signals
    // the change but must not clear the entries or restart the watcher, so the ids are compared
    // rather than the records.
    if (value && (!previous || previous->id != value->id)) {
        reload(true, true);
        startWatching();
    }
}

// --- sites and files ------------------------------------------------------------------

void LogViewerViewModel::loadSites()
{
    // Copied here, so the job does not read these members from the queue's thread.
    auto tool = m_tool;
    auto source = m_siteSource;
    onFetchQueue([this, tool, source]() -> std::function<void()> {
        const auto php = phpOrReport();
        if (!php)
            return {};
        QList<KestroSitePtr> existing;
        // Sites whose folder is gone are dropped before the tool is asked about them.
        for (const KestroSitePtr& site : source()) {
            if (site && QFileInfo::exists(site->path()))
                existing.append(site);
        }
        // Sites with a driver of their own are checked one by one: the tool loads the
        // driver, and two drivers of one name cannot share a run.
        QList<LogSite> shared;
        QList<LogSite> ownDriver;
        for (const KestroSitePtr& site : existing) {
            const LogSite entry{site->site(), site->path()};
            if (QFileInfo::exists(site->path() + QStringLiteral("/LocalKestroDriver.php")))
                ownDriver.append(entry);
            else
                shared.append(entry);
        }
        // Holds site names, not paths, and is matched against site() below. Five sites of which
        // two have their own driver take three calls: one for the shared three and one for each of
        // the others.
        QSet<QString> withLogs;
        if (!shared.isEmpty())
            withLogs.unite(tool->checkForLogs(shared, *php));
        for (const LogSite& site : ownDriver)
            withLogs.unite(tool->checkForLogs({site}, *php));

        QList<KestroSitePtr> result;
        for (const KestroSitePtr& site : existing) {
            if (withLogs.contains(site->site()))
                result.append(site);
        }
        KestroSiteLoader::sortByName(result);
        // Objects created within this job belong to the queue's thread. Qt lets an object be moved
        // away just from the thread it lives in, so the move has to happen here, before the list
        // is handed over; sites that already live elsewhere are left alone.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            for (const KestroSitePtr& site : result) {
                if (site->thread() == QThread::currentThread())
                    site->moveToThread(app->thread());
            }
        }
        return [this, result] { setSites(result); };
    });
}

void LogViewerViewModel::selectSite(const QString& previous)
{
    if (m_selectedSite == previous)
        return;
    // Set before the files are asked for, so the new site's entries are filtered by its own
    // patterns as soon as they arrive.
    setExcludePatterns(excludePatterns(m_selectedSite));
    loadLogFiles(m_selectedSite);
}

void LogViewerViewModel::loadLogFiles(const QString& sitePath, std::function<void()> completion)
{
    if (sitePath.isEmpty()) {
        // Posted rather than done at once, so the caller sees the change come later, as it does
        // for a real path. The completion is not called on this way out.
        QMetaObject::invokeMethod(this, [this] {
            setLogFiles({});
            setSelectedLogFile(std::nullopt);
            clearEntries();
        }, Qt::QueuedConnection);
        return;
    }
    auto tool = m_tool;
    onFetchQueue([this, tool, sitePath, completion = std::move(completion)]() -> std::function<void()> {
        const auto php = phpOrReport();
        if (!php)
            return {};
        const auto files = tool->readLogs(sitePath, *php);
        // A failed read leaves the files and the selection alone, unlike an empty list, which
        // clears both.
        if (!files)
            return {};
        return [this, sitePath, files = *files, completion] {
            // Another site may have been chosen while the tool was running; this answer then
            // belongs to the old one.
            if (sitePath != m_selectedSite)
                return;
            // The files go in before the selection, because selecting a new file reloads, and a
            // read across files takes its list from m_logFiles.
            setLogFiles(files);
            std::optional<LogFile> same;
            // The selected file is looked up by id and replaced by its new record, which does not
            // reload. If it is gone, the first file takes its place, and that does reload.
            if (m_selectedLogFile) {
                for (const LogFile& file : files) {
                    if (file.id == m_selectedLogFile->id) {
                        same = file;
                        break;
                    }
                }
            }
            if (same) {
                setSelectedLogFile(same);
            } else if (!files.isEmpty()) {
                setSelectedLogFile(files.first());
            } else {
                setSelectedLogFile(std::nullopt);
                // Setting no file does not empty the entry list, so that is done here.
                clearEntries();
            }
            if (completion)
                completion();
        };
    });
}

void LogViewerViewModel::refresh()
{
    loadSites();
    // A file that stays selected does not reload by itself, so the completion does it. If the
    // selection did change, this second reload raises the generation again and the first one's
    // answer is dropped.
    if (!m_selectedSite.isEmpty())
        loadLogFiles(m_selectedSite, [this] { reload(false, false); });
}

// --- entries --------------------------------------------------------------------------

void LogViewerViewModel::clearEntries()
{
    setFetchedLogs({});
    if (m_selectedLogEntryId) {
        m_selectedLogEntryId.reset();
        emit selectedLogEntryIdChanged();
    }
    setSelectedLogEntry(std::nullopt);
    setLevelCounts({});
    setTotal(0);
    setHasNextPage(false);
    // The progress flags are lowered here too, because an answer that is dropped as outdated
    // returns before it would lower them.
    setIsLoadingEntries(false);
    setIsCountingEntries(false);
}

void LogViewerViewModel::reload(bool autoSelectFirst, bool clear)
{
    m_page = 1;
    setIsFollowing(true);
    // Answers still on their way carry the older number and are ignored: if generation 4 is being
    // read when a new search makes it 5, the result of 4 fails the check. m_latestGeneration is
    // the copy that fetchCounts reads on the queue's thread.
    ++m_fetchGeneration;
    m_latestGeneration.store(m_fetchGeneration);
    if (clear)
        clearEntries();
    // A timeline needs no selected file; without it there is nothing to read.
    if (!m_selectedLogFile && !m_timelineMode) {
        clearEntries();
        return;
    }
    // Has to follow clearEntries, which lowers this flag. While older entries are still shown it
    // is not raised, so the list stays visible during the reread.
    if (m_fetchedLogs.isEmpty())
        setIsLoadingEntries(true);
    fetchEntries(1, m_fetchGeneration, false, autoSelectFirst);
}

void LogViewerViewModel::fetchEntries(int page, qint64 generation, bool loadingMore, bool autoSelectFirst)
{
    if (m_selectedSite.isEmpty())
        return;
    // The search, levels and site are fixed now; the job and its answer use these values even if
    // the user changes them meanwhile.
    const QString query = m_searchText;
    const QString levels = levelList(m_selectedLevels);
    const QString sitePath = m_selectedSite;
    auto tool = m_tool;
    // The times of every file are given in the zone the site's PHP writes in, so that the
    // files of a timeline interleave by their instant.
    QString phpVersion;
    // Stays empty when the selected site is not in the list, for instance before loadSites has
    // answered.
    for (const KestroSitePtr& site : std::as_const(m_sites)) {
        if (site && site->path() == sitePath) {
            phpVersion = site->phpVersion();
            break;
        }
    }

    // A search covers the site's files even with the timeline off, so the selected file plays no
    // part in this branch.
    if (!query.isEmpty() || m_timelineMode) {
        const QList<LogFile> files = m_logFiles;
        onFetchQueue([=, this]() -> std::function<void()> {
            const auto php = phpOrReport();
            if (!php)
                return {};
            const QString zone = logsTimeZone(phpVersion);
            // A timeline's first reading of a large file may show its pages first, as the
            // file alone does.
            const LogPage read = readAcrossFiles(*tool, *php, sitePath, files, query, levels, perPage, acrossFilesLimit,
                                                 zone, query.isEmpty());
            const QList<LogEntry> entries = read.entries;
            const qint64 total = read.total;
            const QList<LevelCount> counts = sortedCounts(read.levelCounts);
            const bool pending = read.countsPending;
            return [=, this] {
                // Rereads from liveReread carry the current generation and pass this check too;
                // the serial queue keeps them in order, so the later answer is applied last.
                if (generation != m_fetchGeneration)
                    return;
                setIsLoadingEntries(false);
                setIsLoadingMore(false);
                // The total and the level counts are left alone until the second read brings them.
                // No file id is passed on, because the read belongs to no single file.
                if (pending) {
                    setHasNextPage(false);
                    setIsCountingEntries(true);
                    applyEntries(entries, autoSelectFirst);
                    fetchCounts([=](LogsTool& counting, const QString& php) {
                        return readAcrossFiles(counting, php, sitePath, files, query, levels, perPage, acrossFilesLimit, zone);
                    }, std::nullopt, generation);
                    return;
                }
                setIsCountingEntries(false);
                setTotal(total);
                setHasNextPage(false);
                setLevelCounts(counts);
                applyEntries(entries, autoSelectFirst);
            };
        });
        return;
    }

    // From here on the search text is empty and the timeline off, so the read concerns one file.
    if (!m_selectedLogFile)
        return;
    const QString fileId = m_selectedLogFile->id;
    // A fresh first page may come before its counts; a further page is read with them
    // (by then the file has been counted).
    const bool countsLater = page == 1 && !loadingMore;
    onFetchQueue([=, this]() -> std::function<void()> {
        const auto php = phpOrReport();
        if (!php)
            return {};
        const LogReadRequest request{sitePath, fileId, page, perPage, query, levels, std::nullopt,
                                     logsTimeZone(phpVersion), countsLater};
        const LogPage answer = tool->readLog(request, *php);
        const QList<LevelCount> counts = sortedCounts(answer.levelCounts);
        return [=, this] {
            if (generation != m_fetchGeneration)
                return;
            // The generation alone is not enough: when the last file disappears, loadLogFiles
            // clears the selection without raising it, and a late answer would fill the emptied
            // list again.
            if (!m_selectedLogFile || m_selectedLogFile->id != fileId)
                return;
            setIsLoadingEntries(false);
            // The page alone: shown now, counted by a second read. An empty page without
            // a level filter is an empty file, which has nothing to count.
            if (answer.countsPending && (!answer.entries.isEmpty() || !levels.isEmpty())) {
                // Known from the page itself, so the user can load a further page while the counts
                // are still being made.
                setHasNextPage(answer.hasNextPage);
                setIsCountingEntries(true);
                applyEntries(answer.entries, autoSelectFirst);
                // The same request, this time with its counts.
                LogReadRequest counting = request;
                counting.countsLater = false;
                fetchCounts([counting](LogsTool& tool, const QString& php) { return tool.readLog(counting, php); }, fileId,
                            generation);
                return;
            }
            setIsCountingEntries(false);
            // With a level filter, an empty page keeps the answer's counts: contentState shows the
            // filter bar just when there are counts, and the user needs the bar to change the
            // levels. An empty first page without a filter is set to zero throughout.
            if (page != 1 || !answer.entries.isEmpty() || !levels.isEmpty()) {
                setTotal(answer.total);
                setHasNextPage(answer.hasNextPage);
                setLevelCounts(counts);
            } else {
                setTotal(0);
                setHasNextPage(false);
                setLevelCounts({});
            }
            if (loadingMore) {
                setIsLoadingMore(false);
                // Lines written between two reads can shift the pages, so a further page may
                // repeat entries already listed. With a, b, c shown and c, d read, the list
                // becomes a, b, c, d.
                QSet<QString> known;
                for (const LogEntry& entry : m_fetchedLogs)
                    known.insert(entry.id);
                QList<LogEntry> grown = m_fetchedLogs;
                for (const LogEntry& entry : answer.entries) {
                    if (!known.contains(entry.id)) {
                        known.insert(entry.id);
                        grown.append(entry);
                    }
                }
                setFetchedLogs(grown);
                // Returns before applyEntries, which would replace the whole list with this one
                // page.
                return;
            }
            applyEntries(answer.entries, autoSelectFirst);
        };
    });
}

void LogViewerViewModel::fetchCounts(std::function<LogPage(LogsTool&, const QString&)> read, std::optional<QString> fileId,
                                     qint64 generation)
{
    auto tool = m_tool;
    onFetchQueue([=, this]() -> std::function<void()> {
        // A newer read was asked for after this one: it brings counts of its own.
        if (generation != m_latestGeneration.load())
            return {};
        const auto php = phpOrReport();
        if (!php)
            return {};
        const LogPage answer = read(*tool, *php);
        const QList<LevelCount> counts = sortedCounts(answer.levelCounts);
        return [=, this] {
            // The flag is already down when another read of the same generation, such as a live
            // reread, brought its counts first; this answer is then the older one.
            if (generation != m_fetchGeneration || !m_isCountingEntries)
                return;
            if (fileId && (!m_selectedLogFile || m_selectedLogFile->id != *fileId))
                return;
            setIsCountingEntries(false);
            setTotal(answer.total);
            setLevelCounts(counts);
            // A further page asked for meanwhile answers for itself; while the first page is
            // the only one, it follows what the file held when it was counted. Reads
            // across files have no further page.
            if (m_page != 1 || m_isLoadingMore)
                return;
            setHasNextPage(fileId ? answer.hasNextPage : false);
            // The second read may have found newer entries. An equal list is not set again,
            // because setFetchedLogs signals every time, and the selection is not moved to the
            // first entry.
            if (!answer.entries.isEmpty() && answer.entries != m_fetchedLogs)
                applyEntries(answer.entries, false);
        };
    });
}

void LogViewerViewModel::applyEntries(const QList<LogEntry>& entries, bool autoSelectFirst)
{
    // The entries come first, because restoreSelection looks the selected id up among them.
    setFetchedLogs(entries);
    restoreSelection(autoSelectFirst);
}

void LogViewerViewModel::restoreSelection(bool autoSelectFirst)
{
    // An entry that is still there stays selected and its record is refreshed. If it is gone, the
    // id is replaced just when the caller asked for the first entry.
    if (m_selectedLogEntryId) {
        for (const LogEntry& entry : m_fetchedLogs) {
            if (entry.id == *m_selectedLogEntryId) {
                setSelectedLogEntry(entry);
                return;
            }
        }
    }
    if (autoSelectFirst && !m_fetchedLogs.isEmpty())
        setSelectedLogEntryId(m_fetchedLogs.first().id);
}

void LogViewerViewModel::loadMoreIfNeeded(const LogRow& row)
{
    // Nothing to do when no page is left, one is already on its way, or the first page is still
    // loading.
    if (!m_hasNextPage || m_isLoadingMore || m_isLoadingEntries)
        return;
    // Compared with the last visible row, not the last fetched entry, since that one may be hidden
    // or folded into an earlier group.
    const QList<LogRow> shown = rows();
    if (shown.isEmpty() || row.entry.id != shown.last().entry.id)
        return;
    setIsLoadingMore(true);
    // Following ends here, because a live reread fetches page 1 and would throw away the pages
    // added below it. The next reload turns it on again.
    setIsFollowing(false);
    ++m_page;
    // Keeps the current generation, so a count still running for the first page remains valid.
    fetchEntries(m_page, m_fetchGeneration, true, false);
}

void LogViewerViewModel::scheduleSearch()
{
    m_debounceTimer.start();
}

void LogViewerViewModel::liveReread()
{
    // Unlike reload, this raises no generation, clears nothing and shows no progress; the new page
    // simply replaces the old one and the selection is kept.
    fetchEntries(1, m_fetchGeneration, false, false);
}

// --- following ------------------------------------------------------------------------

void LogViewerViewModel::startWatching()
{
    // Ends the previous watcher or timer, so at most one of them drives the rereads.
    stopWatching();
    if (!m_selectedLogFile)
        return;
    const QString watchedFilePath = m_selectedLogFile->path;
    QPointer<LogViewerViewModel> self(this);
    // The folder is watched rather than the file, so new, removed and rotated files next to it are
    // noticed too. The QPointer turns a callback that arrives after this object is gone into
    // nothing.
    auto watcher = std::make_unique<LogFolderWatcher>(folderOf(watchedFilePath), [self, watchedFilePath](const QStringList& paths) {
        if (self)
            self->handleFolderChange(paths, watchedFilePath);
    });
    if (watcher->start()) {
        m_folderWatcher = std::move(watcher);
        return;
    }
    // Polling rereads the entries but, unlike the watcher, does not look for new or removed files.
    m_pollingTimer.start();
}

void LogViewerViewModel::stopWatching()
{
    if (m_folderWatcher)
        m_folderWatcher->stop();
    m_folderWatcher.reset();
    m_pollingTimer.stop();
}

void LogViewerViewModel::handleFolderChange(const QStringList& paths, const QString& watchedFilePath)
{
    // Changes to files without the ".log" ending are ignored.
    QStringList remaining;
    for (const QString& path : paths) {
        if (path.endsWith(QLatin1String(".log")))
            remaining.append(path);
    }
    if (remaining.isEmpty())
        return;
    // A timeline shows entries of several files, so a change to any log counts; otherwise the
    // watched file itself must be among the changed paths.
    if (m_isFollowing && (m_timelineMode || remaining.contains(watchedFilePath)))
        liveReread();

    QStringList known;
    for (const LogFile& file : m_logFiles)
        known.append(file.path);
    // With no files listed yet, any log that changes is a reason to read the list.
    bool changed = known.isEmpty();
    for (const QString& path : remaining) {
        if (changed)
            break;
        if (!known.contains(path)) {
            changed = true;  // a new file
        } else if (!QFileInfo::exists(path)) {
            changed = true;  // a removed file
        } else {
            const QFileInfo info(path);
            for (const LogFile& file : m_logFiles) {
                if (file.path != path)
                    continue;
                // Both sizes are in mebibytes, and file.size dates from the last listing. A file
                // listed with 4 that now has 1.5 is below half and causes a new listing; one with
                // 2.5, or one that grew, does not.
                const float current = float(info.size()) / 1048576.0f;
                if (info.isFile() && current < file.size / 2)
                    changed = true;  // shrunk: rotated or truncated
                break;
            }
        }
    }
    if (changed)
        loadLogFiles(m_selectedSite);
}

// --- deleting -------------------------------------------------------------------------

void LogViewerViewModel::deleteLogFile(const LogFile& file)
{
    // The canonical path has its links resolved, so a link inside the site is judged by where it
    // leads. It is empty when the path does not exist, which ends the deletion below.
    const QString siteFolder = QFileInfo(m_selectedSite).canonicalFilePath();
    const QFileInfo target(file.path);
    const QString canonical = target.canonicalFilePath();
    // The added slash makes this a test for the folder: without it, "/srv/app2/x.log" would count
    // as inside "/srv/app".
    if (siteFolder.isEmpty() || canonical.isEmpty() || !canonical.startsWith(siteFolder + QLatin1Char('/'))
        || !target.isFile()) {
        logLine(QStringLiteral("An error occurred while deleting the log file."));
        if (!canonical.isEmpty() && !siteFolder.isEmpty() && !canonical.startsWith(siteFolder + QLatin1Char('/')))
            logLine(QStringLiteral("Not deleting ") + file.path + QStringLiteral(": it is not inside the site folder ")
                    + m_selectedSite);
        return;
    }
    // Removes the very path that was checked, so for a link it is the target that goes.
    if (!QFile::remove(canonical)) {
        logLine(QStringLiteral("An error occurred while deleting the log file."));
        return;
    }
    // The deleted file is missing from the new list, so if it was selected, the first remaining
    // one is chosen.
    loadLogFiles(m_selectedSite);
}

void LogViewerViewModel::requestDeleteLogFile(const LogFile& file)
{
    // Just remembers the file until the answer comes; a second request replaces the first.
    m_pendingDeletion = file;
    emit pendingDeletionChanged();
}

void LogViewerViewModel::confirmDeleteLogFile()
{
    // Taken out before the signal and the deletion, so listeners already see the question closed
    // and a second confirmation finds nothing to delete.
    const std::optional<LogFile> file = std::exchange(m_pendingDeletion, std::nullopt);
    emit pendingDeletionChanged();
    if (file)
        deleteLogFile(*file);
}

void LogViewerViewModel::cancelDeleteLogFile()
{
    // Without an open question there is no signal, whereas confirming sends one in either case.
    if (!m_pendingDeletion)
        return;
    m_pendingDeletion.reset();
    emit pendingDeletionChanged();
}

} // namespace zenk
