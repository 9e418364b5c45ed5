#pragma once

#include "capture/dumps/DumpPayloadInfo.h"
#include "insightswindow/DumpsWindowEnvironment.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zenk {

class DumpViewModel;

// The values written into the dumps page's text in place of its tokens.
struct DumpsPageValues {
    int port = 2304;
    bool showNewDumpsOnTop = false;
    QString ide = QStringLiteral("phpstorm");
    bool preservePayloads = false;
    int fontSize = 14;
    double minimumQueryDuration = 0;
    QString payloadFilter = QStringLiteral("All");
    QString dumpsColor, queriesColor, jobsColor, viewsColor, requestsColor, logsColor;
    QByteArray pageToken;
};

// The page text: every token replaced, in the fixed order, by its value. The values sit
// inside the page's script strings, so each is written escaped for such a string.
QString dumpsPageText(const QString& page, const DumpsPageValues& values);
// "All" for a filter that names a hidden kind; any other text unchanged.
QString effectivePayloadFilter(const QString& filter, const QSet<DumpDisplayKind>& hidden);
// searchDumps("…") with the text as a JSON string literal.
QString searchDumpsCall(const QString& text);
// The editor URL of a file and line for an editor identifier ("phpstorm" for an
// unknown one).
QString editorUrl(const QString& ide, const QString& file, const std::optional<QString>& line);

// The web view of the Insights window: loads the dumps page (with the current settings
// written into it) and reloads it when the port, the editor or the hidden kinds change;
// forwards the window's search to the page; opens the page's file links in the editor.
class DumpWebViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application.")
    Q_PROPERTY(QString payloadFilter READ payloadFilter WRITE setPayloadFilter NOTIFY payloadFilterChanged)
    // The last page built and its address; `loads` rises each time the view must load it.
    Q_PROPERTY(QString html READ html NOTIFY pageChanged)
    Q_PROPERTY(QUrl pageBaseUrl READ pageBaseUrl NOTIFY pageChanged)
    Q_PROPERTY(int loads READ loads NOTIFY loadsChanged)
    // The scripts the page has yet to run, oldest first, until the view takes them.
    Q_PROPERTY(QStringList pendingScripts READ pendingScripts NOTIFY pendingScriptsChanged)

public:
    DumpWebViewModel(DumpViewModel* viewModel, DumpsWindowEnvironment* environment, QString pagePath,
                     QObject* parent = nullptr);

    QString payloadFilter() const { return m_payloadFilter; }
    void setPayloadFilter(const QString& filter);

    // The web view was made: load the page, hand it the current search and move to
    // the current hit, and follow the view model from now on.
    Q_INVOKABLE void attach();
    // Builds the page text and asks the view to load it; false when the page is missing
    // or unreadable ("Error loading HTML: …" is logged for the latter).
    bool loadDumpsPage();
    // A link the page asks to follow: an editor link to a file that exists is opened in
    // the editor; anything else is refused. True when the view must not navigate.
    Q_INVOKABLE bool handleNavigation(const QUrl& url);
    Q_INVOKABLE void reportScriptError(const QString& error);
    // A console message of the page: only errors are logged (the web view's levels are
    // info 0, warning 1 and error 2). True when it was logged.
    Q_INVOKABLE bool reportConsoleMessage(int level, const QString& message);

    // The page's address: under the API's own origin, which its page routes accept.
    QUrl baseUrl() const;
    int loads() const { return m_loads; }
    QString html() const { return m_html; }
    QUrl pageBaseUrl() const { return m_pageBaseUrl; }
    QStringList pendingScripts() const { return m_pendingScripts; }
    // The view ran the first `count` pending scripts.
    Q_INVOKABLE void scriptsTaken(int count);

signals:
    void payloadFilterChanged();
    void pageChanged();
    void loadsChanged();
    void pendingScriptsChanged();

private:
    void scheduleReload();
    void sendScript(const QString& script);

    DumpViewModel* m_viewModel;
    DumpsWindowEnvironment* m_env;
    QString m_pagePath;
    QString m_payloadFilter = QStringLiteral("All");
    QSet<DumpDisplayKind> m_hidden;
    bool m_attached = false;
    bool m_reloadPending = false;
    int m_loads = 0;
    QString m_html;
    QUrl m_pageBaseUrl;
    QStringList m_pendingScripts;
};

} // namespace zenk
