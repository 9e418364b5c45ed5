#pragma once

#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsTimer.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zenk {

// The rows panes mark as search targets; the name is also the QML object name of the row.
enum class SettingsSearchAnchor {
    generalPaths, generalLaunchAtLogin, generalDockIcon, generalAutoUpdate, generalIDE, generalTerminal,
    generalTheme, generalConfigFiles, phpVersions, phpUpdateNotifications, phpTorvaneInstaller, phpUploadSize,
    phpMemoryLimit, nodeVersions, aiStudio, aiBadge, aiMcp, aiRuntimeContext, aiAutoStart, aiAgentNotifications,
    aiToolUpdates, aiDictation, aiProviders, aiFreeModels, lantaroAccount, lantaroServer, lantaroDomain,
    shortcutsTable, advancedServerPort, advancedWorkspaceBase, mailStatus, mailPort, insightsRuntimeContext,
    debuggerBreakpoints, debuggerProfiler,
};

QString anchorName(SettingsSearchAnchor anchor);
std::optional<SettingsSearchAnchor> anchorFromName(const QString& name);
QList<SettingsSearchAnchor> allAnchors();

// One searchable setting.
struct SettingsSearchEntry {
    enum class Requirement { none, studio, dictation };
    QString title;
    QString helpText;
    QString pageTitle;
    SettingsNavigationLocation location;
    std::optional<SettingsSearchAnchor> anchor;
    QStringList keywords;
    Requirement requirement = Requirement::none;

    // "pageTitle/title", unique in the index.
    QString id() const { return pageTitle + QLatin1Char('/') + title; }

    // The index, in its tie-breaking order.
    static const QList<SettingsSearchEntry>& all();
    // The entries matching every token of the query, best first; equal scores keep index
    // order. Studio-only entries need studioEnabled; dictation entries also need the
    // dictation feature to report itself available.
    static QList<SettingsSearchEntry> search(const QString& query, bool studioEnabled);
    // The score of a matching entry, nothing when a token is missing.
    static std::optional<int> score(const SettingsSearchEntry& entry, const QStringList& tokens);

    // Asked by dictation entries; false until the dictation feature installs its answer.
    static void setDictationAvailability(std::function<bool()> available);
    static bool dictationAvailable();
};

// Case- and accent-insensitive form: decomposed, marks dropped, case folded, trimmed.
QString foldForSearch(const QString& text);

// The anchor highlighted right now; a highlight clears itself 2 seconds after it was set.
// Every highlight gets a new serial so that highlighting the same anchor twice is a change.
class SettingsSearchHighlighter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The highlighter is shared.")
    Q_PROPERTY(QString current READ currentName NOTIFY currentChanged)
    Q_PROPERTY(int serial READ serial NOTIFY currentChanged)
public:
    static SettingsSearchHighlighter& shared();
    explicit SettingsSearchHighlighter(SettingsTimerFactory timers = QtSettingsTimer::factory());

    std::optional<SettingsSearchAnchor> current() const { return m_current; }
    QString currentName() const { return m_current ? anchorName(*m_current) : QString(); }
    int serial() const { return m_serial; }
    void highlight(SettingsSearchAnchor anchor);

signals:
    void currentChanged();
    // The page scrolls to a new highlight and drops the tint when it clears: a highlight
    // (also of the same anchor again) starts; its two seconds are over.
    void highlightStarted();
    void highlightCleared();

private:
    std::unique_ptr<SettingsTimer> m_clear;
    std::optional<SettingsSearchAnchor> m_current;
    int m_serial = 0;
};

// The sidebar's search: the query, its results and the keyboard selection. Opening a
// result records the step in the history, shows the pane and highlights the row.
class SettingsSearchModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The search belongs to the settings window's model.")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY queryChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(int count READ count NOTIFY resultsChanged)
public:
    enum Role { TitleRole = Qt::UserRole + 1, PageTitleRole, HelpTextRole, IdRole, SelectedRole };

    explicit SettingsSearchModel(QObject* parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    // Whether the query holds more than spaces and tabs.
    bool searching() const;
    int selectedIndex() const { return m_selected; }
    int count() const { return int(m_results.size()); }
    const QList<SettingsSearchEntry>& results() const { return m_results; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void moveSelection(int step);
    Q_INVOKABLE void submitSelection();
    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void clear() { setQuery({}); }
    // The results follow the Studio switch; the shell (and tests) refresh on its change.
    Q_INVOKABLE void refresh();

signals:
    void queryChanged();
    void selectedIndexChanged();
    void resultsChanged();

private:
    void setSelected(int index);
    QString m_query;
    int m_selected = 0;
    QList<SettingsSearchEntry> m_results;
};

} // namespace zenk
