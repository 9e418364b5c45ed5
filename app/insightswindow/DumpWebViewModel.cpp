/*
 * Prepares the HTML page of the Insights window and mediates between it and the application.
 * Loading reads the page file, replaces its tokens with current settings and publishes the result
 * with a base URL through pageChanged. Later search changes reach the page as script calls, queued
 * in m_pendingScripts until scriptsTaken() removes them, while changes of port, editor or hidden
 * kinds lead to a full reload. In the other direction, handleNavigation() turns editor links into
 * requests to open a file and decides which addresses the view may load. Nothing is loaded or
 * connected before attach().
 */
#include "insightswindow/DumpWebViewModel.h"

#include "capture/insights/InsightsValues.h"
#include "insightswindow/DumpViewModel.h"
#include "platform/Log.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace zenk {

namespace {

struct Editor {
    const char* id;
    const char* prefix;
    const char* lineSuffix;
};
const Editor kEditors[] = {
    {"phpstorm", "phpstorm://open?file=", "&line="}, {"vscode", "vscode://file/", ":"},
    {"cursor", "cursor://file/", ":"},               {"sublime", "subl://open?url=file://", "&line="},
    {"emacs", "emacs://open?url=file://", "&line="}, {"macvim", "mvim://open?url=file://", "&line="},
    {"zed", "zed://file/", ":"},
};

const Editor& editorFor(const QString& ide)
{
    for (const Editor& e : kEditors) {
        if (ide == QLatin1String(e.id)) return e;
    }
    // An unknown or empty name gets the first entry, so the order of the table matters for that
    // one.
    return kEditors[0];
}

// The text for a place inside a script string literal of the page: nothing in it can
// end the string, the script or the markup.
QString scriptString(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (c == u'\\' || c == u'"' || c == u'\'' || c == u'<' || c == u'>' || c == u'&' || u < 0x20 || u == 0x2028
            || u == 0x2029 || u == 0x7f)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QString dumpsPageText(const QString& page, const DumpsPageValues& v)
{
    // Text values go through scriptString(), while numbers and booleans are inserted bare. The
    // replacements run in this order over the whole text, so a new token must not contain an
    // earlier one, or the earlier replacement would cut into it.
    const QList<QPair<QString, QString>> tokens = {
        {QStringLiteral("ZENK_DUMP_PORT"), QString::number(v.port)},
        {QStringLiteral("ZENK_SHOW_NEW_DUMPS_ON_TOP"), v.showNewDumpsOnTop ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("ZENK_OPEN_WITH_IDE"), scriptString(v.ide)},
        {QStringLiteral("ZENK_PRESERVE_LOGS"), v.preservePayloads ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("ZENK_DUMP_FONT_SIZE"), QString::number(v.fontSize)},
        {QStringLiteral("ZENK_MIN_QUERY_DURATION"), decimalWithFraction(v.minimumQueryDuration)},
        {QStringLiteral("ZENK_PAYLOAD_FILTER"), scriptString(v.payloadFilter)},
        {QStringLiteral("ZENK_DUMPS_COLOR"), scriptString(v.dumpsColor)},
        {QStringLiteral("ZENK_QUERIES_COLOR"), scriptString(v.queriesColor)},
        {QStringLiteral("ZENK_JOBS_COLOR"), scriptString(v.jobsColor)},
        {QStringLiteral("ZENK_VIEWS_COLOR"), scriptString(v.viewsColor)},
        {QStringLiteral("ZENK_REQUESTS_COLOR"), scriptString(v.requestsColor)},
        {QStringLiteral("ZENK_LOGS_COLOR"), scriptString(v.logsColor)},
        {QStringLiteral("ZENK_PAGE_TOKEN"), scriptString(QString::fromLatin1(v.pageToken))},
    };
    QString text = page;
    for (const auto& [token, value] : tokens) text.replace(token, value);
    return text;
}

QString effectivePayloadFilter(const QString& filter, const QSet<DumpDisplayKind>& hidden)
{
    const auto kind = dumpDisplayKindFromTitle(filter);
    // With queries hidden, "Queries" becomes "All"; a filter that names no kind passes unchanged.
    // Otherwise the page would start filtered to a kind that the window does not show.
    return kind && hidden.contains(*kind) ? QStringLiteral("All") : filter;
}

QString searchDumpsCall(const QString& text)
{
    // A JSON document needs an array or object at the top, so the text is wrapped in an array to
    // get it quoted and escaped. A search for a"b gives ["a\"b"], and without the brackets the
    // call is searchDumps("a\"b").
    QByteArray literal = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    literal = literal.mid(1, literal.size() - 2);   // the one element, without the brackets
    return QStringLiteral("searchDumps(") + QString::fromUtf8(literal) + u')';
}

QString editorUrl(const QString& ide, const QString& file, const std::optional<QString>& line)
{
    const Editor& e = editorFor(ide);
    QString url = QString::fromLatin1(e.prefix) + file;
    if (line) url += QString::fromLatin1(e.lineSuffix) + *line;
    return url;
}

// The environment must not be null, since its hidden kinds are read here as the starting point for
// later comparisons.
DumpWebViewModel::DumpWebViewModel(DumpViewModel* viewModel, DumpsWindowEnvironment* environment, QString pagePath,
                                   QObject* parent)
    : QObject(parent), m_viewModel(viewModel), m_env(environment), m_pagePath(std::move(pagePath)),
      m_hidden(environment->hiddenDumpKinds())
{
}

void DumpWebViewModel::setPayloadFilter(const QString& filter)
{
    if (filter == m_payloadFilter) return;
    m_payloadFilter = filter;
    emit payloadFilterChanged();
}

QUrl DumpWebViewModel::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/").arg(m_env->pageConfig().apiPort).arg(QFileInfo(m_pagePath).dir().dirName()));
}

void DumpWebViewModel::attach()
{
    // A repeated attach only reloads. Connecting a second time would send each search script
    // twice.
    if (m_attached) {
        loadDumpsPage();
        return;
    }
    m_attached = true;
    loadDumpsPage();
    sendScript(searchDumpsCall(m_viewModel->searchText()));
    sendScript(QStringLiteral("highlightNext()"));
    connect(m_viewModel, &DumpViewModel::searchTextChanged, this,
            [this] { sendScript(searchDumpsCall(m_viewModel->searchText())); });
    connect(m_viewModel, &DumpViewModel::highlightIndexChanged, this,
            [this] { sendScript(QStringLiteral("highlightNext()")); });
    // The port and editor signals serve as triggers only; loadDumpsPage() takes both values from
    // the environment.
    connect(m_viewModel, &DumpViewModel::portChanged, this, &DumpWebViewModel::scheduleReload);
    connect(m_viewModel, &DumpViewModel::ideChanged, this, &DumpWebViewModel::scheduleReload);
    connect(m_env, &DumpsWindowEnvironment::hiddenDumpKindsChanged, this, [this] {
        const QSet<DumpDisplayKind> now = m_env->hiddenDumpKinds();
        if (now == m_hidden) return;   // the same set again is no change
        m_hidden = now;
        scheduleReload();
    });
}

void DumpWebViewModel::sendScript(const QString& script)
{
    m_pendingScripts << script;
    emit pendingScriptsChanged();
}

void DumpWebViewModel::scriptsTaken(int count)
{
    if (count <= 0 || m_pendingScripts.isEmpty()) return;
    // The count is capped at the queue's length, and scripts go from the front, so those added
    // since the view took its batch stay queued in order.
    m_pendingScripts.remove(0, qMin(qsizetype(count), m_pendingScripts.size()));
    emit pendingScriptsChanged();
}

void DumpWebViewModel::scheduleReload()
{
    // Reloads run after the current change settles; a burst of changes reloads once.
    if (m_reloadPending) return;
    m_reloadPending = true;
    QMetaObject::invokeMethod(this, [this] {
        // The flag is cleared before loading, so a change made while the page loads can schedule
        // another reload.
        m_reloadPending = false;
        loadDumpsPage();
    }, Qt::QueuedConnection);
}

bool DumpWebViewModel::loadDumpsPage()
{
    // Failing here or at the open leaves the previous HTML, base URL and load count as they were.
    if (!QFileInfo::exists(m_pagePath)) return false;
    QFile file(m_pagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Error loading HTML: ") + file.errorString());
        return false;
    }
    const QString page = QString::fromUtf8(file.readAll());
    const DumpsWindowEnvironment::PageConfig config = m_env->pageConfig();
    DumpsPageValues v;
    v.port = config.apiPort;
    v.showNewDumpsOnTop = m_env->showNewDumpsOnTop();
    const QString ide = m_env->defaultIde();
    v.ide = ide.isEmpty() ? QStringLiteral("phpstorm") : ide;
    v.preservePayloads = m_env->preservePayloads();
    v.fontSize = config.dumpFontSize;
    v.minimumQueryDuration = config.minimumQueryDuration;
    v.payloadFilter = effectivePayloadFilter(m_payloadFilter, m_env->hiddenDumpKinds());
    v.dumpsColor = config.dumpsColor;
    v.queriesColor = config.queriesColor;
    v.jobsColor = config.jobsColor;
    v.viewsColor = config.viewsColor;
    v.requestsColor = config.requestsColor;
    v.logsColor = config.logsColor;
    v.pageToken = config.pageToken;
    m_html = dumpsPageText(page, v);
    // The HTML and its base URL are both set before pageChanged, so a listener sees a matching
    // pair.
    m_pageBaseUrl = baseUrl();
    emit pageChanged();
    ++m_loads;
    emit loadsChanged();
    return true;
}

bool DumpWebViewModel::handleNavigation(const QUrl& url)
{
    // The result is true when the view must not load the address itself, which includes refused
    // links, and false when it may.
    const QString text = url.toString(QUrl::FullyEncoded);
    for (const Editor& e : kEditors) {
        const QString prefix = QString::fromLatin1(e.prefix);
        if (!text.startsWith(prefix)) continue;
        QString rest = text.mid(prefix.size());
        std::optional<QString> line;
        const QString suffix = QString::fromLatin1(e.lineSuffix);
        const qsizetype at = rest.lastIndexOf(suffix);
        if (at > 0) {
            const QString digits = rest.mid(at + suffix.size());
            bool numeric = !digits.isEmpty();
            for (const QChar c : digits) numeric = numeric && c >= u'0' && c <= u'9';
            if (numeric) {
                line = digits;
                rest.truncate(at);
            }
        }
        const QString path = QUrl::fromPercentEncoding(rest.toUtf8());
        const QFileInfo info(path);
        // Only a real file, named by an absolute path that needs no resolving.
        if (!path.startsWith(u'/') || !info.isFile() || info.canonicalFilePath().isEmpty()) {
            logLine(QStringLiteral("Refused to open a link to a file that does not exist: ") + path);
            return true;
        }
        // The link is rebuilt for the user's default editor, whichever editor's format the page
        // used, with phpstorm when none is set.
        m_env->openUrl(QUrl(editorUrl(m_env->defaultIde().isEmpty() ? QStringLiteral("phpstorm") : m_env->defaultIde(),
                                      info.absoluteFilePath(), line)));
        return true;
    }
    // The page itself (its first load and reloads) may load; nothing else.
    return !(url == baseUrl() || url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("about"));
}

void DumpWebViewModel::reportScriptError(const QString& error)
{
    logLine(QStringLiteral("Error evaluating JS: ") + error);
}

bool DumpWebViewModel::reportConsoleMessage(int level, const QString& message)
{
    // The page logs its own progress at the lower levels; only its errors are ours to see.
    constexpr int errorLevel = 2;
    // Only level 2 itself is logged, and the result tells the caller whether the message was.
    if (level != errorLevel)
        return false;
    reportScriptError(message);
    return true;
}

} // namespace zenk
