/*
 * Flattens the site tree into one list: each site that passes the filter, and under the selected
 * site its "All Files" row and its log files. rebuild() makes the whole list anew from the viewer
 * model whenever a site, file, mode, filter or search changes. Clicks arrive as row numbers, are
 * looked up in m_items and become calls on the model, whose signals then lead back to rebuild().
 * The rows hold file positions, not files, so each use checks the position against the model's
 * current file list.
 */
#include "capture/logs/LogSidebarModel.h"

#include "capture/logs/LogViewText.h"
#include "capture/logs/LogViewerViewModel.h"
#include "capture/logs/LogWindowModel.h"

namespace zenk {

LogSidebarModel::LogSidebarModel(LogViewerViewModel& model, LogWindowModel& window, QObject* parent)
    : QAbstractListModel(parent), m_model(model), m_window(window)
{
    for (auto signal : {&LogViewerViewModel::selectedSiteChanged, &LogViewerViewModel::siteFilterChanged,
                        &LogViewerViewModel::logFilesChanged, &LogViewerViewModel::timelineModeChanged,
                        &LogViewerViewModel::selectedLogFileChanged, &LogViewerViewModel::searchTextChanged})
        connect(&m_model, signal, this, &LogSidebarModel::rebuild);
    connect(&m_model, &LogViewerViewModel::sitesChanged, this, [this] {
        rebuild();
        // Only a new list of sites scrolls; an ordinary click on a site leaves the view where it
        // is. The row is -1 when no site is selected or the filter hides it.
        const int row = selectedSiteRow();
        // Queued so that the view can take in the reset before it is asked to scroll to a row of
        // the new list.
        if (row >= 0)
            QMetaObject::invokeMethod(this, [this, row] { emit scrollToRow(row); }, Qt::QueuedConnection);
    });
    rebuild();
}

void LogSidebarModel::rebuild()
{
    beginResetModel();
    m_items.clear();
    // A search covers the whole site, so while there is search text no file or timeline row is
    // selected. Those rows are marked as scoped instead.
    const bool searching = !m_model.searchText().isEmpty();
    for (const KestroSitePtr& site : logview::filteredSites(m_model.sites(), m_model.siteFilter())) {
        const bool isSelected = logview::siteMatches(*site, m_model.selectedSite());
        m_items.append({QStringLiteral("site"), site, -1, isSelected, false});
        // Only the selected site is open, as the model holds the log files of that site alone.
        if (!isSelected)
            continue;
        const QList<LogFile>& files = m_model.logFiles();
        // Interleaving needs at least two files. A site with two files gives four rows: site,
        // timeline, file 0 and file 1. With one file there are just the site and file 0.
        if (files.size() >= 2)
            m_items.append({QStringLiteral("timeline"), site, -1, m_model.timelineMode() && !searching, searching});
        for (int i = 0; i < files.size(); ++i) {
            const bool fileSelected = !searching && !m_model.timelineMode() && m_model.selectedLogFile()
                                      && m_model.selectedLogFile()->id == files.at(i).id;
            m_items.append({QStringLiteral("file"), site, i, fileSelected, searching});
        }
    }
    endResetModel();
    emit changed();
}

int LogSidebarModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant LogSidebarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const Item& item = m_items.at(index.row());
    // The model's file list may already have changed while the rows are still the old ones. A
    // position past its end gives a null file, and the texts below are then empty.
    const LogFile* file = item.fileIndex >= 0 && item.fileIndex < m_model.logFiles().size()
                              ? &m_model.logFiles().at(item.fileIndex) : nullptr;
    switch (role) {
    case KindRole:
        return item.kind;
    case TitleRole:
        if (item.kind == QLatin1String("site"))
            return item.site->site();
        if (item.kind == QLatin1String("timeline"))
            return QStringLiteral("All Files");
        return file ? file->name : QString();
    case SelectedRole:
        return item.selected;
    case ExpandedRole:
        return item.kind == QLatin1String("site") && item.selected;
    case SearchScopedRole:
        return item.scoped;
    case SizeTextRole:
        return file ? logview::fileSizeText(file->size) : QString();
    case HelpTextRole:
        if (item.kind == QLatin1String("timeline"))
            return QStringLiteral("All log files of this site interleaved chronologically");
        if (item.kind == QLatin1String("file"))
            return item.scoped ? QStringLiteral("Part of the current site-wide search \u2014 click to browse only this file")
                               : (file ? file->name : QString());
        return QString();
    case GlyphRole:
        if (item.kind == QLatin1String("timeline"))
            return logview::symbolGlyph(QStringLiteral("clock"));
        if (item.kind == QLatin1String("file") && item.scoped)
            return logview::symbolGlyph(QStringLiteral("magnifyingglass"));
        return QString();
    }
    return {};
}

QHash<int, QByteArray> LogSidebarModel::roleNames() const
{
    return {{KindRole, "kind"},         {TitleRole, "title"},       {SelectedRole, "selected"},
            {ExpandedRole, "expanded"}, {SearchScopedRole, "searchScoped"}, {SizeTextRole, "sizeText"},
            {HelpTextRole, "helpText"}, {GlyphRole, "glyph"}};
}

bool LogSidebarModel::showFilter() const
{
    // Counts all sites, not the filtered ones. Otherwise typing a filter that leaves few sites
    // would hide the very field it was typed in.
    return m_model.sites().size() >= logview::siteFilterThreshold;
}

bool LogSidebarModel::showNoSites() const
{
    return m_model.sites().isEmpty();
}

QString LogSidebarModel::filter() const
{
    return m_model.siteFilter();
}

void LogSidebarModel::setFilter(const QString& filter)
{
    m_model.setSiteFilter(filter);
}

// The search text lives in two places, the window's toolbar and the model, and both are cleared.
// With only the model cleared, the toolbar would go on showing words that no longer apply.
void LogSidebarModel::resetSearch()
{
    if (m_model.searchText().isEmpty())
        return;
    m_window.setToolbarSearchText(QString());
    m_model.setSearchText(QString());
}

void LogSidebarModel::activate(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    // Copied, since the setters below can set off rebuild(), which clears m_items in the middle of
    // this method.
    const Item item = m_items.at(row);
    if (item.kind == QLatin1String("site")) {
        // A click on the open site closes it by selecting no site; a click on another one moves
        // the selection there.
        m_model.setSelectedSite(item.selected ? QString() : item.site->path());
    } else if (item.kind == QLatin1String("timeline")) {
        resetSearch();
        m_model.setTimelineMode(true);
    } else if (item.fileIndex < m_model.logFiles().size()) {
        // The file is copied before the search and the mode change, because either may alter the
        // model's list. Both must be off for the file's row to show as selected, so they are reset
        // before the file is chosen.
        const LogFile file = m_model.logFiles().at(item.fileIndex);
        resetSearch();
        m_model.setTimelineMode(false);
        m_model.setSelectedLogFile(file);
    }
}

// Unlike activate() this does not toggle. Expanding an open site selects the same site again, and
// collapsing one that is not selected does nothing, so it cannot close another site by mistake.
void LogSidebarModel::setExpanded(int row, bool expanded)
{
    if (row < 0 || row >= m_items.size() || m_items.at(row).kind != QLatin1String("site"))
        return;
    const Item item = m_items.at(row);
    if (expanded)
        m_model.setSelectedSite(item.site->path());
    else if (item.selected)
        m_model.setSelectedSite(QString());
}

void LogSidebarModel::requestDelete(int row)
{
    if (row < 0 || row >= m_items.size() || m_items.at(row).kind != QLatin1String("file"))
        return;
    const int index = m_items.at(row).fileIndex;
    // The row may outlive its file in the model's list, and a position past the end is then
    // ignored. This only passes the request on; nothing is deleted here.
    if (index < m_model.logFiles().size())
        m_model.requestDeleteLogFile(m_model.logFiles().at(index));
}

int LogSidebarModel::selectedSiteRow() const
{
    for (int i = 0; i < m_items.size(); ++i) {
        // The kind is checked too, because timeline and file rows can also be marked as selected.
        if (m_items.at(i).kind == QLatin1String("site") && m_items.at(i).selected)
            return i;
    }
    return -1;
}

} // namespace zenk
