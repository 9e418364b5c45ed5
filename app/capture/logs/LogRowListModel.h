#pragma once

#include "capture/logs/LogRecords.h"

#include <QAbstractListModel>
#include <QList>

namespace zenk {

class LogViewerViewModel;
class LogWindowModel;

// The entry table: one item per row of the model (grouped, without hidden entries), with
// the texts each column shows, the selection, paging as rows come into view, and the
// row's context menu.
class LogRowListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        LevelTextRole,
        LevelColorRole,
        TimeLabelRole,
        OccurrenceTextRole,
        FileNameRole,
        CountTextRole,
        MessageKeyRole,
    };

    LogRowListModel(LogViewerViewModel& model, LogWindowModel& window, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<LogRow>& rows() const { return m_rows; }
    int selectedRow() const { return m_selectedRow; }

    // The user picked a row (or -1 for none). The model hears of it on the next turn of
    // the event loop, as the table's own selection settles first.
    Q_INVOKABLE void select(int row);
    // A row came into view: the next page is read when it is the last row.
    Q_INVOKABLE void rowShown(int row);

    // --- the row's context menu ---
    Q_INVOKABLE void copyMessage(int row);
    Q_INVOKABLE void copyRawEntry(int row);
    Q_INVOKABLE void copyMarkdown(int row);
    Q_INVOKABLE void hideEntriesLike(int row);
    // Asked when the menu is built: "Fix with AI" and its divider only when true.
    Q_INVOKABLE bool canSendToStudio() const;
    Q_INVOKABLE void fixWithAI(int row);

signals:
    void selectedRowChanged();

private:
    void rebuild();
    void updateSelection();
    const LogRow* rowAt(int row) const;

    LogViewerViewModel& m_model;
    LogWindowModel& m_window;
    QList<LogRow> m_rows;
    QString m_today;
    int m_selectedRow = -1;
};

} // namespace zenk
