/*
 * Presents the viewer model's rows as a table and carries the user's actions on a row back to the
 * model, the clipboard or the studio. rebuild() copies the rows whenever the entries, the exclude
 * patterns or the grouping change, and data() answers from that copy. The selection is held in the
 * model as an entry id; here it is only translated into a row number, which is worked out again
 * after each rebuild. Row numbers coming from the view go through rowAt(), so a stale or negative
 * one finds no row.
 */
#include "capture/logs/LogRowListModel.h"

#include "capture/logs/LogLevel.h"
#include "capture/logs/LogViewText.h"
#include "capture/logs/LogViewerViewModel.h"
#include "capture/logs/LogWindowModel.h"
#include "capture/logs/LogWindowServices.h"

#include <QPointer>

namespace zenk {

LogRowListModel::LogRowListModel(LogViewerViewModel& model, LogWindowModel& window, QObject* parent)
    : QAbstractListModel(parent), m_model(model), m_window(window)
{
    for (auto signal : {&LogViewerViewModel::fetchedLogsChanged, &LogViewerViewModel::excludePatternsChanged,
                        &LogViewerViewModel::groupDuplicatesChanged})
        connect(&m_model, signal, this, &LogRowListModel::rebuild);
    connect(&m_model, &LogViewerViewModel::selectedLogEntryIdChanged, this, &LogRowListModel::updateSelection);
    rebuild();
}

void LogRowListModel::rebuild()
{
    beginResetModel();
    m_rows = m_model.rows();
    // Fixed once per rebuild, so the time labels of all rows are measured against the same day.
    m_today = logview::todayText();
    endResetModel();
    // The selected id may now sit in another row: two new entries on top move it from row 3 to row
    // 5. This runs after the reset has ended, so whoever hears selectedRowChanged already sees the
    // new rows.
    updateSelection();
}

void LogRowListModel::updateSelection()
{
    int selected = -1;
    if (const auto& id = m_model.selectedLogEntryId()) {
        for (int i = 0; i < m_rows.size(); ++i) {
            // Equal entries of one file share an id, so without grouping several rows can match.
            // The first one is taken. If none matches, for example because the entry is now
            // hidden, the row is -1 while the model keeps its id.
            if (m_rows.at(i).entry.id == *id) {
                selected = i;
                break;
            }
        }
    }
    if (selected == m_selectedRow)
        return;
    m_selectedRow = selected;
    emit selectedRowChanged();
}

// The pointer leads into m_rows and holds only until the next rebuild().
const LogRow* LogRowListModel::rowAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

int LogRowListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LogRowListModel::data(const QModelIndex& index, int role) const
{
    const LogRow* row = rowAt(index.row());
    if (!index.isValid() || !row)
        return {};
    switch (role) {
    case EntryIdRole:
        return row->entry.id;
    case LevelTextRole:
        return capitalizedLevel(row->entry.level);
    case LevelColorRole:
        return levelColor(row->entry.level);
    case TimeLabelRole:
        return logview::timeLabel(row->entry.datetime, m_today);
    case OccurrenceTextRole:
        return row->occurrenceText();
    case FileNameRole:
        return row->entry.fileName.value_or(QString());
    case CountTextRole:
        return logview::countText(row->count);
    case MessageKeyRole:
        return row->entry.messageKey();
    }
    return {};
}

QHash<int, QByteArray> LogRowListModel::roleNames() const
{
    return {{EntryIdRole, "entryId"},       {LevelTextRole, "levelText"}, {LevelColorRole, "levelColor"},
            {TimeLabelRole, "timeLabel"},   {OccurrenceTextRole, "occurrenceText"},
            {FileNameRole, "fileName"},     {CountTextRole, "countText"}, {MessageKeyRole, "messageKey"}};
}

void LogRowListModel::select(int row)
{
    const LogRow* picked = rowAt(row);
    // The id is looked up now and not in the queued call, because by then a rebuild may have put
    // another entry at this row number. An invalid row becomes "no selection".
    const std::optional<QString> id = picked ? std::optional<QString>(picked->entry.id) : std::nullopt;
    // The model may be gone before the queued call runs. The call is also dropped if this object
    // is destroyed first, as it is the call's context.
    QPointer<LogViewerViewModel> model(&m_model);
    QMetaObject::invokeMethod(this, [model, id] {
        if (model)
            model->setSelectedLogEntryId(id);
    }, Qt::QueuedConnection);
}

void LogRowListModel::rowShown(int row)
{
    if (const LogRow* shown = rowAt(row))
        m_model.loadMoreIfNeeded(*shown);
}

void LogRowListModel::copyMessage(int row)
{
    if (const LogRow* r = rowAt(row))
        m_window.services().copyText(r->entry.messageKey());
}

void LogRowListModel::copyRawEntry(int row)
{
    if (const LogRow* r = rowAt(row))
        m_window.services().copyText(r->entry.rawText());
}

void LogRowListModel::copyMarkdown(int row)
{
    if (const LogRow* r = rowAt(row))
        m_window.services().copyText(logview::studioEntryMarkdown(r->entry, m_model));
}

void LogRowListModel::hideEntriesLike(int row)
{
    // The key leaves out the appended JSON, so values that belong to this one entry do not become
    // part of the pattern.
    if (const LogRow* r = rowAt(row))
        m_model.addExcludePattern(r->entry.messageKey());
}

bool LogRowListModel::canSendToStudio() const
{
    return logview::canSendToStudio(m_model, m_window.services());
}

void LogRowListModel::fixWithAI(int row)
{
    if (const LogRow* r = rowAt(row)) {
        // Copied because the row pointer would dangle if sending led to a rebuild.
        const LogEntry entry = r->entry;
        logview::sendEntryToStudio(entry, m_model, m_window.services());
    }
}

} // namespace zenk
