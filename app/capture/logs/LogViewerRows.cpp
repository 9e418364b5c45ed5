// The entry list's rows: exclude patterns per site, grouping of identical entries, and the
// keyboard's selection moves. Main thread.
#include "capture/logs/LogLevel.h"
#include "capture/logs/LogViewerViewModel.h"
#include "core/UserDefaults.h"

#include <QHash>
#include <QVariantMap>

namespace zenk {

namespace {

// One dictionary holds the patterns of all sites, from siteKey() to a list of message keys.
const QString patternsKey = QStringLiteral("logs_exclude_patterns");

// The stored dictionary, or an empty one when it is absent or any value is not a list of
// texts.
QVariantMap storedPatterns()
{
    const QVariant stored = UserDefaults::value(patternsKey);
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QVariant& value = it.value();
        // A list of texts is taken as it is; a general list is checked element by element.
        if (value.typeId() == QMetaType::QStringList)
            continue;
        if (value.typeId() != QMetaType::QVariantList)
            return {};
        for (const QVariant& element : value.toList()) {
            if (element.typeId() != QMetaType::QString)
                return {};
        }
    }
    return map;
}

} // namespace

// "/srv/a/" and "/srv/a" share one entry, so a trailing slash does not split a site's patterns in
// two.
QString LogViewerViewModel::siteKey(const QString& sitePath)
{
    return sitePath.endsWith(QLatin1Char('/')) ? sitePath.chopped(1) : sitePath;
}

QStringList LogViewerViewModel::excludePatterns(const QString& sitePath)
{
    if (sitePath.isEmpty())
        return {};
    return storedPatterns().value(siteKey(sitePath)).toStringList();
}

void LogViewerViewModel::saveExcludePatterns() const
{
    if (m_selectedSite.isEmpty())
        return;
    // The whole dictionary is read, changed in one place and written back, so the other sites keep
    // their patterns. An empty list removes the key instead of storing nothing under it.
    QVariantMap map = storedPatterns();
    const QString key = siteKey(m_selectedSite);
    if (m_excludePatterns.isEmpty())
        map.remove(key);
    else
        map.insert(key, m_excludePatterns);
    UserDefaults::setValue(patternsKey, map);
}

void LogViewerViewModel::addExcludePattern(const QString& pattern)
{
    if (m_excludePatterns.contains(pattern))
        return;
    // Goes through the setter, which signals the change and saves it.
    setExcludePatterns(m_excludePatterns + QStringList{pattern});
}

void LogViewerViewModel::removeExcludePattern(const QString& pattern)
{
    QStringList kept = m_excludePatterns;
    kept.removeAll(pattern);
    setExcludePatterns(kept);
}

int LogViewerViewModel::hiddenCount() const
{
    if (m_excludePatterns.isEmpty())
        return 0;
    // Uses the same messageKey() test as rows(), and the two have to change together: without
    // grouping, shown rows and hidden entries add up to the fetched entries.
    const QSet<QString> patterns(m_excludePatterns.begin(), m_excludePatterns.end());
    int hidden = 0;
    for (const LogEntry& entry : m_fetchedLogs) {
        if (patterns.contains(entry.messageKey()))
            ++hidden;
    }
    return hidden;
}

QList<LogRow> LogViewerViewModel::rows() const
{
    const QSet<QString> patterns(m_excludePatterns.begin(), m_excludePatterns.end());
    QList<LogRow> out;
    QHash<QString, qsizetype> groupIndex;
    for (const LogEntry& entry : m_fetchedLogs) {
        const QString key = entry.messageKey();
        if (!patterns.isEmpty() && patterns.contains(key))
            continue;
        if (!m_groupDuplicates) {
            out.append({entry, 1, std::nullopt});
            continue;
        }
        // The level is part of the group, so one message logged as error and as warning makes two
        // rows.
        const QString group = entry.level + QLatin1Char('|') + key;
        const auto found = groupIndex.constFind(group);
        if (found == groupIndex.constEnd()) {
            // Taken before the append, the size is the index of the row about to be added. No row
            // is removed from the list later, so stored indexes stay valid.
            groupIndex.insert(group, out.size());
            out.append({entry, 1, std::nullopt});
            continue;
        }
        LogRow& row = out[*found];
        ++row.count;
        // Each further match overwrites this, so the last one in the list stays. For fetched
        // entries A 10:05, B, A 10:01, row A has count 2 and firstSeen 10:01.
        row.firstSeen = entry.datetime;
    }
    return out;
}

void LogViewerViewModel::moveSelection(int offset)
{
    const QList<LogRow> shown = rows();
    if (shown.isEmpty())
        return;
    // Without a selection, or when the selected entry has no row of its own (hidden or folded into
    // a group), either direction goes to the first row. Otherwise the move stops at the ends.
    qsizetype target = 0;
    if (m_selectedLogEntryId) {
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown.at(i).entry.id == *m_selectedLogEntryId) {
                target = std::clamp<qsizetype>(i + offset, 0, shown.size() - 1);
                break;
            }
        }
    }
    setSelectedLogEntryId(shown.at(target).entry.id);
}

void LogViewerViewModel::selectNextError()
{
    const QList<LogRow> shown = rows();
    if (shown.isEmpty())
        return;
    // The search starts behind the selected row and wraps around: with errors in rows 2 and 5 and
    // row 5 selected, it starts at 6 and ends at 2.
    qsizetype start = 0;
    if (m_selectedLogEntryId) {
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown.at(i).entry.id == *m_selectedLogEntryId) {
                start = i + 1;
                break;
            }
        }
    }
    auto isError = [&](qsizetype i) { return isErrorOrWorse(shown.at(i).entry.level); };
    for (qsizetype i = start; i < shown.size(); ++i) {
        if (isError(i)) {
            setSelectedLogEntryId(shown.at(i).entry.id);
            return;
        }
    }
    // This range includes the selected row itself, so a lone error stays selected. Without an
    // error the selection does not change.
    for (qsizetype i = 0; i < start && i < shown.size(); ++i) {
        if (isError(i)) {
            setSelectedLogEntryId(shown.at(i).entry.id);
            return;
        }
    }
}

} // namespace zenk
