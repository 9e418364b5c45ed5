#pragma once

#include "sites/KestroSite.h"

#include <QAbstractListModel>
#include <QList>

namespace zenk {

class LogViewerViewModel;
class LogWindowModel;
struct LogFile;

// The sidebar as one flat list: a row per site (filtered), and under the selected site
// the "All Files" row (two files or more) and a row per log file. Clicks, disclosure and
// the file menu come back here; the rules of the sidebar live in this class.
class LogSidebarModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool showFilter READ showFilter NOTIFY changed)
    Q_PROPERTY(bool showNoSites READ showNoSites NOTIFY changed)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QString filterPlaceholder READ filterPlaceholder CONSTANT)
    Q_PROPERTY(QString noSitesText READ noSitesText CONSTANT)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "site", "timeline", "file"
        TitleRole,
        SelectedRole,
        ExpandedRole,
        SearchScopedRole,
        SizeTextRole,
        HelpTextRole,
        GlyphRole,
    };

    LogSidebarModel(LogViewerViewModel& model, LogWindowModel& window, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool showFilter() const;
    bool showNoSites() const;
    QString filter() const;
    void setFilter(const QString& filter);
    QString filterPlaceholder() const { return QStringLiteral("Filter Sites"); }
    QString noSitesText() const { return QStringLiteral("No sites with logs"); }

    // A click on a row's label.
    Q_INVOKABLE void activate(int row);
    // The disclosure triangle of a site row.
    Q_INVOKABLE void setExpanded(int row, bool expanded);
    // "Delete" in a file row's menu: asks first (the window shows the question).
    Q_INVOKABLE void requestDelete(int row);
    // The row of the selected site, or -1 (the view scrolls it to the centre).
    Q_INVOKABLE int selectedSiteRow() const;

signals:
    void changed();
    // The site list changed and the selected site is in it.
    void scrollToRow(int row);

private:
    struct Item {
        QString kind;
        KestroSitePtr site;
        int fileIndex = -1;
        bool selected = false;
        bool scoped = false;
    };
    void rebuild();
    void resetSearch();

    LogViewerViewModel& m_model;
    LogWindowModel& m_window;
    QList<Item> m_items;
};

} // namespace zenk
