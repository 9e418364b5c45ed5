#pragma once

#include "capture/logs/LogWindowServices.h"

#include <QObject>
#include <QString>

#include <memory>

namespace zenk {

class LogEntryDetailModel;
class LogFilterChipsModel;
class LogRowListModel;
class LogSidebarModel;
class LogViewerViewModel;

// Everything the log window binds to: the sidebar, the filter bar, the entry table, the
// detail pane and the status bar over the one log viewer model, plus the window's own
// state (its search field, keys, the question before deleting, opening and closing).
class LogWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString selectedSite READ selectedSite WRITE setSelectedSite NOTIFY selectedSiteChanged)
    Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder CONSTANT)
    Q_PROPERTY(zenk::LogSidebarModel* sidebar READ sidebarObject CONSTANT)
    Q_PROPERTY(zenk::LogRowListModel* rows READ rowsObject CONSTANT)
    Q_PROPERTY(zenk::LogFilterChipsModel* chips READ chipsObject CONSTANT)
    Q_PROPERTY(zenk::LogEntryDetailModel* detail READ detailObject CONSTANT)
    Q_MOC_INCLUDE("capture/logs/LogEntryDetailModel.h")
    Q_MOC_INCLUDE("capture/logs/LogFilterChipsModel.h")
    Q_MOC_INCLUDE("capture/logs/LogRowListModel.h")
    Q_MOC_INCLUDE("capture/logs/LogSidebarModel.h")
    Q_PROPERTY(QString searchFieldText READ searchFieldText NOTIFY searchFieldTextChanged)
    Q_PROPERTY(QString contentKind READ contentKind NOTIFY contentChanged)
    Q_PROPERTY(bool showFilterBar READ showFilterBar NOTIFY contentChanged)
    // The empty state's symbol ("doc.text.magnifyingglass"), drawn from the icon theme.
    Q_PROPERTY(QString emptySymbol READ emptySymbol NOTIFY contentChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY contentChanged)
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY contentChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY contentChanged)
    Q_PROPERTY(bool isFollowing READ isFollowing NOTIFY contentChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY contentChanged)
    Q_PROPERTY(QString liveText READ liveText CONSTANT)
    Q_PROPERTY(QString liveHelp READ liveHelp CONSTANT)
    Q_PROPERTY(QString toolProblem READ toolProblem NOTIFY contentChanged)
    Q_PROPERTY(bool deletionPending READ deletionPending NOTIFY deletionChanged)
    Q_PROPERTY(QString deletionTitle READ deletionTitle NOTIFY deletionChanged)
    Q_PROPERTY(QString deletionText READ deletionText NOTIFY deletionChanged)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible NOTIFY sidebarVisibleChanged)
    Q_PROPERTY(QString refreshGlyph READ refreshGlyph CONSTANT)
    Q_PROPERTY(QString sidebarGlyph READ sidebarGlyph CONSTANT)
    // Requests to the view, raised each time: focus the search field ("/" or Find), bring
    // `scrollRow` into the table's view (a move by key that left a row selected), and
    // centre `sidebarScrollRow` in the sidebar (its site list changed).
    Q_PROPERTY(int searchFocusRequest READ searchFocusRequest NOTIFY searchFocusRequestChanged)
    Q_PROPERTY(int scrollRequest READ scrollRequest NOTIFY scrollRequestChanged)
    Q_PROPERTY(int scrollRow READ scrollRow NOTIFY scrollRowChanged)
    Q_PROPERTY(int sidebarScrollRequest READ sidebarScrollRequest NOTIFY sidebarScrollRequestChanged)
    Q_PROPERTY(int sidebarScrollRow READ sidebarScrollRow NOTIFY sidebarScrollRowChanged)

public:
    explicit LogWindowModel(LogViewerViewModel& model, std::shared_ptr<LogWindowServices> services = {},
                            QObject* parent = nullptr);
    ~LogWindowModel() override;

    LogViewerViewModel& viewModel() { return m_model; }
    LogWindowServices& services() { return *m_services; }
    const LogWindowServices& services() const { return *m_services; }
    void setServices(std::shared_ptr<LogWindowServices> services);

    LogSidebarModel& sidebar() { return *m_sidebar; }
    LogRowListModel& rows() { return *m_rows; }
    LogFilterChipsModel& chips() { return *m_chips; }
    LogEntryDetailModel& detail() { return *m_detail; }
    LogSidebarModel* sidebarObject() { return m_sidebar.get(); }
    LogRowListModel* rowsObject() { return m_rows.get(); }
    LogFilterChipsModel* chipsObject() { return m_chips.get(); }
    LogEntryDetailModel* detailObject() { return m_detail.get(); }

    QString title() const { return QStringLiteral("Logs"); }
    QString searchPlaceholder() const { return QStringLiteral("Search Project Logs"); }
    QString searchFieldText() const { return m_searchFieldText; }
    QString contentKind() const;
    bool showFilterBar() const;
    QString emptySymbol() const;
    QString emptyTitle() const;
    QString emptyDescription() const;
    QString statusText() const;
    bool isFollowing() const;
    bool isLoadingMore() const;
    QString liveText() const { return QStringLiteral("Live"); }
    QString liveHelp() const { return QStringLiteral("Updates automatically when the log file changes"); }
    QString toolProblem() const;
    bool deletionPending() const;
    QString deletionTitle() const;
    QString deletionText() const;
    int fontSize() const { return m_fontSize; }
    void setFontSize(int size);
    bool sidebarVisible() const { return m_sidebarVisible; }
    QString refreshGlyph() const;
    QString sidebarGlyph() const;
    int searchFocusRequest() const { return m_searchFocusRequest; }
    int scrollRequest() const { return m_scrollRequest; }
    int scrollRow() const { return m_scrollRow; }
    int sidebarScrollRequest() const { return m_sidebarScrollRequest; }
    int sidebarScrollRow() const { return m_sidebarScrollRow; }

    // The application's "show the log viewer" action sets the site first (the change runs
    // the model's reaction), then, for a window that was already open, asks for
    // refreshEntries() and startWatching().
    QString selectedSite() const;
    void setSelectedSite(const QString& site);
    Q_INVOKABLE void refreshEntries();
    Q_INVOKABLE void startWatching();
    // The window's "Search" command: the search field takes the focus.
    Q_INVOKABLE void beginSearch();

    // Puts a text into the window's search field without touching the model's search.
    void setToolbarSearchText(const QString& text);

    // --- the window ---
    // The user typed into the search field.
    Q_INVOKABLE void searchEdited(const QString& text);
    // A key pressed in the window (its characters and the Qt::KeyboardModifiers held);
    // true when it was used.
    Q_INVOKABLE bool handleKey(const QString& text, int modifiers, bool textInputFocused);
    // Whether the window's focused item takes typed text (a text field or text area).
    Q_INVOKABLE static bool isTextInput(QObject* focusedItem);
    // The window appeared: find the sites with logs again.
    Q_INVOKABLE void shown();
    // The window closed: stop following (the model keeps its state for next time).
    Q_INVOKABLE void closed();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void toggleSidebar();
    Q_INVOKABLE void confirmDeletion();
    Q_INVOKABLE void cancelDeletion();

    // The application's "show the log viewer" action: selects the site (or none) and, for
    // a window that was already open, reads again and follows again.
    void openForSite(const QString& sitePath, bool windowAlreadyOpen);

signals:
    void selectedSiteChanged();
    void searchFieldTextChanged();
    void contentChanged();
    void deletionChanged();
    void fontSizeChanged();
    void sidebarVisibleChanged();
    void searchFocusRequestChanged();
    // A row changes before its request, so the view reads the new row on the request.
    void scrollRowChanged();
    void scrollRequestChanged();
    void sidebarScrollRowChanged();
    void sidebarScrollRequestChanged();

private:
    LogViewerViewModel& m_model;
    std::shared_ptr<LogWindowServices> m_services;
    std::unique_ptr<LogSidebarModel> m_sidebar;
    std::unique_ptr<LogRowListModel> m_rows;
    std::unique_ptr<LogFilterChipsModel> m_chips;
    std::unique_ptr<LogEntryDetailModel> m_detail;
    QString m_searchFieldText;
    int m_fontSize = 13;
    bool m_sidebarVisible = true;
    int m_searchFocusRequest = 0;
    int m_scrollRequest = 0;
    int m_scrollRow = -1;
    int m_sidebarScrollRequest = 0;
    int m_sidebarScrollRow = -1;
};

} // namespace zenk
