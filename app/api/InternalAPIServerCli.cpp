// The routes of the command-line tool: mail, dumps and insights, status, processes,
// site services and Node versions. Every one of them admits only the tool: a request
// with the secret and without an Origin header (a browser page always sends one).
#include "api/ApiJson.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "api/DumpsQuery.h"
#include "api/InternalAPIServer.h"
#include "api/MailCLI.h"
#include "capture/insights/InsightsPipeline.h"
#include "capture/insights/InsightsReport.h"
#include "capture/insights/InsightsValues.h"

#include <QDir>
#include <QFileInfo>
#include <QSemaphore>

#include <algorithm>

namespace zenk {

using http::Request;
using http::Response;

namespace {

// Sent with status 503 by the process routes. Stopping a process is the one request that skips
// this check, so processes can still be stopped after Studio is turned off.
const QString kStudioOff = QStringLiteral(
    "Zenk Studio is off, so Zenk runs no dev processes. Run them yourself in a terminal, or turn Studio on in Zenk's "
    "settings under AI.");
// Used both when the name is not in kCliProcesses and when controlProcess hands back no state, so
// the tool sees one message for either. The names in this text must be kept in step with the list
// below.
const QString kUnknownProcess = QStringLiteral("unknown process; use dev, vite, dunfy or queue");
const QStringList kCliProcesses = {QStringLiteral("dev"), QStringLiteral("vite"), QStringLiteral("dunfy"),
                                   QStringLiteral("queue")};

// Gives the decoded value of the first item with this name; later duplicates are ignored. A
// missing name gives an empty string, so a caller's isEmpty test also covers an absent parameter.
QString cliQueryValue(const Request& r, const QString& name)
{
    for (const auto& item : r.queryItems) {
        if (item.first == name) return decodeCliQueryValue(item.second);
    }
    return {};
}

// Joins two path lists without adding a path twice: {b, a} and {a, c} give {a, b, c}. The first
// list is taken by value, so the caller's own list keeps its order. Callers use it to match a site
// known to only one of the dump store and the insights.
QStringList unionSorted(QStringList a, const QStringList& b)
{
    for (const QString& p : b) {
        if (!a.contains(p)) a.append(p);
    }
    std::sort(a.begin(), a.end());
    return a;
}

// Turns a site path into its display name, "/sites/shop" into "shop". A path ending in a slash
// would give an empty name, because QFileInfo takes what follows the last slash.
QString lastComponent(const QString& path) { return QFileInfo(path).fileName(); }

// The mail catcher as the application runs it: on ("enabled") when it is one of the
// application's services, which start it with the others, and running while that
// service is active. The configuration's "mails" key starts or stops nothing, so it is
// not what the tool is told.
struct MailCatcherState {
    bool enabled = false;
    bool running = false;
};

// The first service named "Mails" decides both flags. With no such service both stay false; with
// one in any status other than "active" the catcher counts as enabled but not running.
MailCatcherState mailCatcherState(const QList<ApiServiceInfo>& services)
{
    for (const ApiServiceInfo& s : services) {
        if (s.name == QLatin1String("Mails")) return {true, s.status == QLatin1String("active")};
    }
    return {};
}

// A 200 reply of the command-line routes whose numbers are plain decimals ("0.1", never
// an exponent or binary noise), as the insights and dumps answers need.
Response plainNumbersReply(const QJsonObject& value)
{
    // The no-store header keeps HTTP caches from replaying an old answer, which would carry an
    // outdated cursor and capture state.
    Response r = Response::json(200, writeCompactJson(value), "OK");
    r.withHeader("Cache-Control", "no-store");
    return r;
}

} // namespace

// ---------------------------------------------------------------------------
// Mail

void InternalAPIServer::registerCLIMailRoutes()
{
    // The registered closure copies the server pointer and the member pointer, not this local
    // helper, so it stays valid after this function returns. The server object must outlive its
    // routes.
    auto cli = [this](const QByteArray& method, const QString& path, Response (InternalAPIServer::*fn)(const Request&)) {
        add(method, path, RouteAccess::tool, [this, fn](const Request& r) { return (this->*fn)(r); });
    };
    cli("GET", QStringLiteral("/cli/mail"), &InternalAPIServer::handleCLIMailList);
    cli("GET", QStringLiteral("/cli/mail/:id"), &InternalAPIServer::handleCLIMailDetail);
    cli("GET", QStringLiteral("/cli/mailboxes"), &InternalAPIServer::handleCLIMailboxes);
    cli("GET", QStringLiteral("/cli/mail-config"), &InternalAPIServer::handleCLIMailConfig);
    cli("POST", QStringLiteral("/cli/mail/delete"), &InternalAPIServer::handleCLIMailDelete);
}

Response InternalAPIServer::handleCLIMailList(const Request& r)
{
    const MailCLIQuery query = MailCLIQuery::fromQueryItems(r.queryItems);
    // Starts with the broad choice: all mails, or the mailbox by the name as asked. The lookup
    // below narrows it to an exact mailbox when it can.
    auto selection = query.mailbox ? MailStore::Selection::byMailbox : MailStore::Selection::all;
    QString mailbox = query.mailbox.value_or(QString());
    if (query.mailbox) {
        // A mailbox stored under one spelling is read through the list's index.
        QStringList spellings;
        for (const MailStore::Mailbox& box : m_mailStore->mailboxes().value_or(QList<MailStore::Mailbox>())) {
            // Compared without regard to case, so "shop" finds a box stored as "Shop". Boxes
            // stored without a name are passed over.
            if (box.name && box.name->compare(*query.mailbox, Qt::CaseInsensitive) == 0) spellings.append(*box.name);
        }
        // No stored spelling means no mail can match, so the reply is an empty list with status
        // 200 rather than an error, and no mail is read.
        if (spellings.isEmpty()) return apijson::cliReply(200, QJsonArray());
        // With exactly one spelling the stored form replaces the one the user typed, since an
        // exact selection needs it letter for letter. With several, such as "Shop" and "shop", the
        // selection stays byMailbox with the name as asked.
        if (spellings.size() == 1) {
            selection = MailStore::Selection::exactMailbox;
            mailbox = spellings.first();
        }
    }
    // The store's order a page at a time and without bodies, until enough mails match.
    constexpr int page = 200;
    QJsonArray out;
    // The limit counts matching mails, not mails read. With a limit of 250 and every mail
    // matching, the page at offset 0 gives 200 and the page at offset 200 gives the last 50. A
    // filter that matches little makes the loop read more pages.
    for (int offset = 0; out.size() < query.limit; offset += page) {
        const auto mails = m_mailStore->read(selection, mailbox, page, offset, MailStore::Bodies::without);
        // A failed read ends the paging, and the mails gathered so far are still sent.
        if (!mails) break;
        for (const StoredMail& m : *mails) {
            // Newest first, mails without a date last: past `since`, nothing else matches.
            if (query.since && (!m.date || *m.date < *query.since)) return apijson::cliReply(200, out);
            // Filters that the store's selection does not cover are applied here, on the record
            // form of the mail, so a rejected mail uses up no part of the limit.
            if (!query.matches(MailCLIRecord::fromMail(m))) continue;
            out.append(mailSummaryJSON(m));
            if (out.size() >= query.limit) break;
        }
        // A page shorter than 200 is the last one. A store holding exactly 400 mails costs a third
        // read, which comes back empty and ends the loop here.
        if (mails->size() < page) break;
    }
    return apijson::cliReply(200, out);
}

Response InternalAPIServer::handleCLIMailDetail(const Request& r)
{
    const auto id = r.pathParams.constFind(QStringLiteral("id"));
    if (id == r.pathParams.constEnd()) return apijson::cliError(400, QStringLiteral("missing id"));
    // The id in the path is the outward form and storedMailId turns it into the form the store
    // looks up. Deleting by id converts it in the same way, so both routes accept the same ids.
    const QList<StoredMail> mails = m_mailStore->fetch(MailStore::Selection::byId, storedMailId(*id), 1);
    if (mails.isEmpty()) return apijson::cliError(404, QStringLiteral("mail not found"));
    return apijson::cliReply(200, mailDetailJSON(mails.first()));
}

Response InternalAPIServer::handleCLIMailboxes(const Request&)
{
    // Totals for one displayed name, which may gather several stored mailboxes. The date stays
    // unset while none of them has one.
    struct Box {
        int count = 0;
        std::optional<QDateTime> latest;
    };
    QMap<QString, Box> boxes;
    for (const MailStore::Mailbox& stored : m_mailStore->mailboxes().value_or(QList<MailStore::Mailbox>())) {
        // Mailboxes without a name are shown as "Default" and merged with one really stored under
        // that name: 3 nameless mails and 2 in "Default" are listed as 5.
        Box& box = boxes[stored.name.value_or(QStringLiteral("Default"))];
        box.count += int(stored.count);
        // Keeps the newest date among the merged mailboxes; one without a date leaves the value as
        // it is.
        if (stored.latest && (!box.latest || *stored.latest > *box.latest)) box.latest = stored.latest;
    }
    QStringList names = boxes.keys();
    // The map's own key order puts capitals first, so "Beta" would come before "alpha". This order
    // ignores case, and falls back to an exact comparison so that "Shop" and "shop" have a fixed
    // order between them.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    QJsonArray out;
    for (const QString& name : names) {
        // Each name comes from the map's own keys, so this lookup finds an existing entry and
        // inserts nothing.
        const Box& box = boxes[name];
        out.append(QJsonObject{{QStringLiteral("name"), name},
                               {QStringLiteral("count"), box.count},
                               {QStringLiteral("latest"), box.latest ? QJsonValue(cliMailDate(*box.latest)) : QJsonValue()}});
    }
    return apijson::cliReply(200, out);
}

Response InternalAPIServer::handleCLIMailConfig(const Request&)
{
    const ApiConfig config = m_env->loadConfig();
    MailCatcherState catcher;
    // The service list is read on the main thread. The lambda writes to a local by reference,
    // which holds only because onMainSync returns after the lambda has run.
    onMainSync([&] { catcher = mailCatcherState(m_env->services()); });
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                              {QStringLiteral("smtpPort"), config.smtpPort},
                                              {QStringLiteral("enabled"), catcher.enabled},
                                              {QStringLiteral("running"), catcher.running}});
}

Response InternalAPIServer::handleCLIMailDelete(const Request& r)
{
    const QJsonObject body = apijson::readObject(r.body);
    MailStore::Selection selection;
    QString value;
    const QJsonValue id = body.value(QLatin1String("id"));
    const QJsonValue mailbox = body.value(QLatin1String("mailbox"));
    // The order of these tests is a precedence: id, then mailbox, then all. A body with both an id
    // and all set to true deletes that one mail. Empty strings and values of another type count as
    // not given.
    if (id.isString() && !id.toString().isEmpty()) {
        selection = MailStore::Selection::byId;
        value = storedMailId(id.toString());
    } else if (mailbox.isString() && !mailbox.toString().isEmpty()) {
        selection = MailStore::Selection::byMailbox;
        value = mailbox.toString();
    } else if (body.value(QLatin1String("all")).isBool() && body.value(QLatin1String("all")).toBool()) {
        selection = MailStore::Selection::all;
    } else {
        return apijson::cliError(400, QStringLiteral("pass id, mailbox or all"));
    }
    const QString folder = m_env->mailLogPath();
    // The callback removes the folder that belongs to a mail under the mail log path, so files do
    // not stay behind once the record is gone. Folders go by the external form of the id, hence
    // the conversion back; a mail without an id has no folder name to derive.
    const auto removed = m_mailStore->remove(selection, value, [&](const StoredMail& m) {
        if (m.id) removeMailFolder(folder, externalMailId(*m.id));
    });
    int n = 0;
    if (removed) n = *removed;
    else log(QStringLiteral("mail delete failed: ") + removed.error());
    // Only a request for one mail treats zero as not found. Emptying a mailbox or the whole store
    // that holds nothing is a success with a count of 0.
    if (selection == MailStore::Selection::byId && n == 0) return apijson::cliError(404, QStringLiteral("mail not found"));
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("deleted"), n}});
}

// ---------------------------------------------------------------------------
// Dumps and insights

void InternalAPIServer::registerCLIDumpRoutes()
{
    auto cli = [this](const QByteArray& method, const QString& path, Response (InternalAPIServer::*fn)(const Request&)) {
        add(method, path, RouteAccess::tool, [this, fn](const Request& r) { return (this->*fn)(r); });
    };
    cli("GET", QStringLiteral("/cli/dumps"), &InternalAPIServer::handleCLIDumps);
    cli("GET", QStringLiteral("/cli/insights"), &InternalAPIServer::handleCLIInsights);
    cli("GET", QStringLiteral("/cli/dumps/status"), &InternalAPIServer::handleCLIDumpsStatus);
    cli("POST", QStringLiteral("/cli/dumps/clear"), &InternalAPIServer::handleCLIDumpsClear);
    cli("POST", QStringLiteral("/cli/dumps/intercept"), &InternalAPIServer::handleCLIDumpsIntercept);
}

// Reads both flags in one visit to the main thread, so they describe the same moment. The dumps
// and insights answers use them for the capture status and for the notice that explains an empty
// result.
CaptureFlags InternalAPIServer::cliCaptureFlags()
{
    CaptureFlags flags;
    onMainSync([&] {
        flags.intercepting = m_env->interceptDumps();
        flags.cli = m_env->watchViaCLI();
    });
    return flags;
}

Response InternalAPIServer::handleCLIDumps(const Request& r)
{
    DevtoolsDumpStore& store = DevtoolsDumpStore::shared();
    const DumpsQuery q = parseDumpsQuery(r.queryItems);
    QList<QJsonObject> entries;
    std::optional<QString> matched;
    if (q.site) {
        // A site that matches no known path leaves both the match and the entries empty. The reply
        // then has a null "site" while "requested" still shows what was asked, so the tool can
        // tell this from a request for all sites.
        matched = matchSitePath(*q.site, store.sitePaths());
        if (matched) entries = store.entries(*matched);
    } else {
        entries = store.allEntries();
    }
    const QList<QJsonObject> filtered = filterDumpPayloads(entries, q.type, q.after);
    // Keeps the end of the list, where the newest entries are: 120 filtered entries with a limit
    // of 50 drop the first 70.
    const QList<QJsonObject> dumps = filtered.size() > q.limit ? filtered.mid(filtered.size() - q.limit) : filtered;
    // Entries are grouped by request only when no type was asked for.
    const bool grouped = !q.type;
    // The text is cut from the full filtered list, not from the already shortened one above, so
    // the limit is applied by keepLatestRequests itself. The text and the "dumps" array can
    // therefore cover different entries.
    const QList<QJsonObject> groupedEntries = keepLatestRequests(filtered, q.limit, grouped);
    const QString label = matched ? lastComponent(*matched) : (q.site ? *q.site : QStringLiteral("all sites"));
    // The greater of the number found in the entries and the store's own counter. It uses the
    // entries before filtering, so a type filter that leaves nothing does not pull the cursor
    // back.
    const qint64 cursor = std::max<qint64>(payloadSequenceNumbers(entries), qint64(store.sequence()));
    const CaptureFlags flags = cliCaptureFlags();
    const QString text = groupedEntries.isEmpty() ? QString() : m_env->renderDumps(groupedEntries, label, grouped, !q.site);
    QJsonValue notice;
    // The notice is given only while interception is on and the list is still empty. With
    // interception off it stays null, and the "capture" value carries that state.
    if (dumps.isEmpty() && flags.intercepting) notice = insightsNothingCapturedNotice(label, q.type, flags.cli);
    QJsonArray dumpArray;
    for (const QJsonObject& d : dumps) dumpArray.append(d);
    return plainNumbersReply(QJsonObject{
        {QStringLiteral("site"), matched ? QJsonValue(*matched) : QJsonValue()},
        {QStringLiteral("requested"), q.site ? QJsonValue(*q.site) : QJsonValue()},
        {QStringLiteral("cursor"), cursor},
        {QStringLiteral("capture"), dumpsInterceptStatus(flags.intercepting, flags.cli)},
        {QStringLiteral("dumps"), dumpArray},
        {QStringLiteral("text"), text},
        {QStringLiteral("notice"), notice},
    });
}

Response InternalAPIServer::handleCLIInsights(const Request& r)
{
    // Two separate refusals: the subsystem may be reported as unavailable, or it may be available
    // while this server has no pipeline. The pipeline must be checked before its store is used
    // below.
    if (auto refused = refuseUnavailable(ApiSubsystem::requestInsights)) return *refused;
    InsightsPipeline* pipeline = m_env->insightsPipeline();
    if (!pipeline) return apijson::cliError(503, QStringLiteral("Request insights are not running in this server: no report is available."));
    const InsightsQuery q = parseInsightsQuery(r.queryItems);
    const CaptureFlags flags = cliCaptureFlags();
    // The dump store's lock is released before the insights store's is taken.
    DevtoolsDumpStore& dumps = DevtoolsDumpStore::shared();
    // Taken before the snapshot, so a dump that arrives between the two steps has a number above
    // this cursor.
    const qint64 cursor = qint64(dumps.sequence());
    RequestInsightsStore& store = pipeline->store();
    RequestInsightsStore::Snapshot snapshot;
    QString label = QStringLiteral("all sites");
    std::optional<QString> matched;
    // Asking for all sites wins over a named site. In that case "requested" is null in the reply
    // even when a site was given.
    const bool oneSite = !q.all && q.site;
    if (!oneSite) {
        snapshot = store.snapshot();
    } else {
        // Both sources are searched because a site may have insights without stored dumps, or
        // dumps without insights.
        matched = matchSitePath(*q.site, unionSorted(dumps.sitePaths(), m_env->insightsSitePaths()));
        if (matched) {
            snapshot = store.snapshot(*matched);
            label = lastComponent(*matched);
        } else {
            // With no match the snapshot stays empty and the report is still built, labelled with
            // the name as the user typed it, so the tool gets a normal answer instead of an error.
            label = *q.site;
        }
    }
    const InsightsReport report = makeInsightsReport(snapshot.summaries, snapshot.issues, snapshot.openCount, q, label,
                                                     {flags.intercepting, flags.cli}, cursor);
    QJsonArray requests, issues;
    // Only the units the report kept are sent, and the examples option decides how each one is
    // written out.
    for (const InsightsUnitSummary& s : report.units) requests.append(s.jsonObject(q.examples));
    for (const InsightsIssue& i : report.issues) issues.append(i.jsonObject());
    const QJsonObject answer{
        {QStringLiteral("site"), matched ? QJsonValue(*matched) : QJsonValue()},
        {QStringLiteral("requested"), oneSite ? QJsonValue(*q.site) : QJsonValue()},
        {QStringLiteral("cursor"), cursor},
        {QStringLiteral("capture"), dumpsInterceptStatus(flags.intercepting, flags.cli)},
        {QStringLiteral("thresholds"), insightsThresholdsObject(store.config())},
        {QStringLiteral("analyzed"), report.analyzed},
        {QStringLiteral("with_issues"), report.withIssues},
        {QStringLiteral("open"), snapshot.openCount},
        {QStringLiteral("requests"), requests},
        {QStringLiteral("issues"), issues},
        {QStringLiteral("notice"), report.notice ? QJsonValue(*report.notice) : QJsonValue()},
        {QStringLiteral("text"), report.text},
    };
    return plainNumbersReply(answer);
}

// Builds the answer shared by the status route and the intercept route, so switching interception
// replies with the same fields as asking for the status.
QJsonObject InternalAPIServer::cliDumpsStatus()
{
    bool intercepting = false;
    onMainSync([&] { intercepting = m_env->interceptDumps(); });
    DevtoolsDumpStore& store = DevtoolsDumpStore::shared();
    QJsonArray sites;
    int total = 0;
    // The total is summed from the counts listed here rather than asked of the store separately,
    // so it equals the sum of the site rows even if dumps arrive meanwhile.
    for (const QString& path : store.sitePaths()) {
        const int count = int(store.entries(path).size());
        total += count;
        sites.append(QJsonObject{{QStringLiteral("path"), path},
                                 {QStringLiteral("name"), lastComponent(path)},
                                 {QStringLiteral("count"), count}});
    }
    return QJsonObject{{QStringLiteral("intercepting"), intercepting},
                       {QStringLiteral("preserve"), true},
                       {QStringLiteral("server"), statusName()},
                       {QStringLiteral("port"), m_env->loadConfig().apiPort},
                       {QStringLiteral("sites"), sites},
                       {QStringLiteral("total"), total}};
}

Response InternalAPIServer::handleCLIDumpsStatus(const Request&)
{
    return apijson::cliReply(200, cliDumpsStatus());
}

Response InternalAPIServer::handleCLIDumpsClear(const Request& r)
{
    DevtoolsDumpStore& store = DevtoolsDumpStore::shared();
    const QJsonValue site = apijson::readObject(r.body).value(QLatin1String("site"));
    // An absent, empty or non-string site skips this block and clears every site, unlike mail
    // deletion, which asks for an explicit "all".
    if (site.isString() && !site.toString().isEmpty()) {
        // Insights paths are included so that a site with no stored dumps can still have its
        // insights cleared. The count in the reply covers dumps only, so it may be 0 for such a
        // site.
        const auto matched = matchSitePath(site.toString(), unionSorted(store.sitePaths(), m_env->insightsSitePaths()));
        if (!matched) return apijson::cliReply(200, QJsonObject{{QStringLiteral("cleared"), 0}, {QStringLiteral("site"), QJsonValue()}});
        // Counted before clearing, since nothing is left to count afterwards.
        const int count = int(store.entries(*matched).size());
        store.clear(*matched);
        m_env->clearInsights(*matched);
        return apijson::cliReply(200, QJsonObject{{QStringLiteral("cleared"), count}, {QStringLiteral("site"), *matched}});
    }
    const int count = int(store.allEntries().size());
    store.clearAll();
    m_env->clearAllInsights();
    // The server's own copies are dropped on the main thread without waiting, so the reply can
    // reach the tool before this has run. The clearAll here belongs to the server; the dump store
    // was emptied above.
    onMainAsync([this] {
        clearAll();
        setStoredPayloads({});
    });
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("cleared"), count}, {QStringLiteral("site"), QJsonValue()}});
}

Response InternalAPIServer::handleCLIDumpsIntercept(const Request& r)
{
    const QJsonValue enabled = apijson::readObject(r.body).value(QLatin1String("enabled"));
    bool wanted = false;
    // Accepts true and false, or the numbers 1 and 0. Any other number, a string such as "true",
    // or a missing value gets the 400 reply and changes nothing.
    if (enabled.isBool()) wanted = enabled.toBool();
    else if (enabled.isDouble() && (enabled.toDouble() == 1 || enabled.toDouble() == 0)) wanted = enabled.toDouble() == 1;
    else return apijson::cliError(400, QStringLiteral("pass enabled: true|false"));
    onMainSync([&] {
        // The comparison and the change happen in one visit to the main thread, so no other
        // main-thread work comes between them. The setter is not called when the wanted state is
        // already in force.
        if (m_env->interceptDumps() != wanted) m_env->setInterceptDumps(wanted);
    });
    // The state is read again instead of echoing the request, so the tool sees what is really in
    // effect.
    return apijson::cliReply(200, cliDumpsStatus());
}

// ---------------------------------------------------------------------------
// Status, processes, site services, Node

void InternalAPIServer::registerCLIStatusRoutes()
{
    auto cli = [this](const QByteArray& method, const QString& path, Response (InternalAPIServer::*fn)(const Request&)) {
        add(method, path, RouteAccess::tool, [this, fn](const Request& r) { return (this->*fn)(r); });
    };
    cli("GET", QStringLiteral("/cli/status"), &InternalAPIServer::handleCLIStatus);
    cli("GET", QStringLiteral("/cli/site-info"), &InternalAPIServer::handleCLISiteInfo);
    cli("GET", QStringLiteral("/cli/site/error"), &InternalAPIServer::handleCLISiteError);
    cli("GET", QStringLiteral("/cli/processes"), &InternalAPIServer::handleCLIProcesses);
    cli("GET", QStringLiteral("/cli/processes/all"), &InternalAPIServer::handleCLIProcessesAll);
    cli("POST", QStringLiteral("/cli/processes"), &InternalAPIServer::handleCLIProcessControl);
    cli("GET", QStringLiteral("/cli/processes/output"), &InternalAPIServer::handleCLIProcessOutput);
    cli("POST", QStringLiteral("/cli/site/services"), &InternalAPIServer::handleCLISiteServices);
    cli("GET", QStringLiteral("/cli/node"), &InternalAPIServer::handleCLINode);
}

// Gathers the whole report as plain JSON. Service lists, flags and PHP versions are collected in
// one visit to the main thread so that they agree with each other; the configuration and the
// socket test follow outside it.
QJsonObject InternalAPIServer::cliStatusReport()
{
    QJsonArray services, extraServices;
    bool intercepting = false;
    bool poolInError = false;
    MailCatcherState catcher;
    QJsonObject php;
    onMainSync([&] {
        const QList<ApiServiceInfo> all = m_env->services();
        // A socket that still answers says nothing of a pool whose master has failed.
        for (const ApiServiceInfo& s : all)
            poolInError = poolInError || (s.name.startsWith(QStringLiteral("FPM-")) && s.status == QStringLiteral("error"));
        catcher = mailCatcherState(all);
        const QList<ApiStoredService> stored = m_env->storedServices();
        QSet<QString> storedIds;
        // An installed service shows up among the running ones with its upper-cased id as "pid".
        // That is the link between the two lists, so ids are upper-cased wherever they are
        // compared.
        for (const ApiStoredService& s : stored) storedIds.insert(s.id.toUpper());
        for (const ApiServiceInfo& s : all) {
            // Installed extra services get their own list below; without this test a running one
            // would be reported twice.
            if (storedIds.contains(s.pid)) continue;
            services.append(QJsonObject{{QStringLiteral("name"), s.name}, {QStringLiteral("status"), s.status}});
        }
        for (const ApiStoredService& s : stored) {
            // A stored service with no entry among the running ones keeps this value. One that is
            // found reports its actual status, which may also be an error.
            QString status = QStringLiteral("stopped");
            for (const ApiServiceInfo& running : all) {
                if (running.pid == s.id.toUpper()) {
                    status = running.status;
                    break;
                }
            }
            extraServices.append(QJsonObject{{QStringLiteral("id"), s.id.toUpper()}, {QStringLiteral("name"), s.name},
                                             {QStringLiteral("type"), s.type}, {QStringLiteral("port"), s.port},
                                             {QStringLiteral("version"), s.version}, {QStringLiteral("status"), status}});
        }
        intercepting = m_env->interceptDumps();
        php.insert(QStringLiteral("default"), m_env->activePhpVersion());
        php.insert(QStringLiteral("installed"), QJsonArray::fromStringList(installedPhpVersions()));
    });
    const ApiConfig config = m_env->loadConfig();
    QJsonObject unavailable;
    // The environment's answer is the reason text. It tells the tool that an empty "extraServices"
    // list means the subsystem is absent, not that nothing is installed.
    if (const auto missing = m_env->unavailable(ApiSubsystem::optionalServices))
        unavailable.insert(QStringLiteral("extraServices"), *missing);
    // The FPM pool is healthy only if no service whose name starts with "FPM-" is in error and the
    // socket answers. When one is in error the socket is not tried at all.
    QJsonObject report{
        {QStringLiteral("version"), m_env->appVersion()},
        {QStringLiteral("services"), services},
        {QStringLiteral("extraServices"), extraServices},
        {QStringLiteral("php"), php},
        {QStringLiteral("fpm"), QJsonObject{{QStringLiteral("healthy"), !poolInError && isSocketAlive(m_env->baseDir() + QStringLiteral("/zenk.sock"))},
                                            {QStringLiteral("repairing"), m_env->fpmIsRepairing()}}},
        {QStringLiteral("mail"), QJsonObject{{QStringLiteral("enabled"), catcher.enabled}, {QStringLiteral("smtpPort"), config.smtpPort}}},
        {QStringLiteral("dumps"), QJsonObject{{QStringLiteral("intercepting"), intercepting}, {QStringLiteral("apiPort"), config.apiPort}}},
    };
    // What the report cannot tell because its subsystem is not there.
    if (!unavailable.isEmpty()) report.insert(QStringLiteral("unavailable"), unavailable);
    return report;
}

Response InternalAPIServer::handleCLIStatus(const Request&)
{
    return apijson::cliReply(200, cliStatusReport());
}

Response InternalAPIServer::handleCLISiteInfo(const Request& r)
{
    const QString site = cliQueryValue(r, QStringLiteral("site"));
    if (site.isEmpty()) return apijson::cliError(400, QStringLiteral("missing site"));
    QJsonValue info;
    onMainSync([&] { info = m_env->siteInfo(site); });
    // An unknown site is answered with a null "site" and status 200. The undefined value has to be
    // turned into null, because QJsonObject drops a key whose value is undefined and the tool
    // would find no "site" at all.
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("site"), info.isUndefined() ? QJsonValue() : info}});
}

// Finds the newest error-level log entry in the site's stored dumps. It gives nothing when the
// site matches no known path or none of its entries qualifies.
std::optional<QJsonObject> InternalAPIServer::latestLoggedError(const QString& site)
{
    // The levels the request insights report as errors.
    static const QStringList errorLevels{QStringLiteral("error"), QStringLiteral("critical"), QStringLiteral("alert"),
                                         QStringLiteral("emergency")};
    DevtoolsDumpStore& store = DevtoolsDumpStore::shared();
    const auto matched = matchSitePath(site, unionSorted(store.sitePaths(), m_env->insightsSitePaths()));
    if (!matched) return std::nullopt;
    const QList<QJsonObject> entries = store.entries(*matched);
    // Walks from the end, where the newest entries are, and returns at the first hit, so older
    // errors are not looked at.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->value(QLatin1String("payload_type")).toString() != QLatin1String("log")) continue;
        const QJsonObject data = it->value(QLatin1String("data")).toObject();
        // Lower-cased before the comparison, so a level logged as "ERROR" also counts, and the
        // reply carries the lower-case form.
        const QString level = data.value(QLatin1String("level")).toString().toLower();
        if (!errorLevels.contains(level)) continue;
        QJsonObject exception{{QStringLiteral("level"), level},
                              {QStringLiteral("message"), data.value(QLatin1String("message")).toString()},
                              {QStringLiteral("location"), it->value(QLatin1String("location")).toString()},
                              {QStringLiteral("date"), it->value(QLatin1String("date")).toString()},
                              {QStringLiteral("request_id"), it->value(QLatin1String("request_id")).toString()}};
        const QJsonValue thrown = data.value(QLatin1String("context")).toObject().value(QLatin1String("exception"));
        // The class is added only when the log context holds an exception object with a textual
        // class. Otherwise the key is left out, while the fields above fall back to empty strings.
        if (thrown.isObject() && thrown.toObject().value(QLatin1String("class")).isString())
            exception.insert(QStringLiteral("class"), thrown.toObject().value(QLatin1String("class")));
        return exception;
    }
    return std::nullopt;
}

Response InternalAPIServer::handleCLISiteError(const Request& r)
{
    const QString site = cliQueryValue(r, QStringLiteral("site"));
    if (site.isEmpty()) return apijson::cliError(400, QStringLiteral("missing site"));
    // The environment's own record when it keeps one; else the newest error the site's
    // runs logged, as the Insights window lists it (a parse error is a "critical" log).
    auto [exception, context] = m_env->latestError(site);
    // Only the missing exception is filled in from the logs. The context stays as the environment
    // gave it, so it can be null beside an exception found this way.
    if (!exception) exception = latestLoggedError(site);
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("site"), site},
                                              {QStringLiteral("exception"), exception ? QJsonValue(*exception) : QJsonValue()},
                                              {QStringLiteral("context"), context ? QJsonValue(*context) : QJsonValue()}});
}

Response InternalAPIServer::handleCLIProcesses(const Request& r)
{
    const QString site = cliQueryValue(r, QStringLiteral("site"));
    if (site.isEmpty()) return apijson::cliError(400, QStringLiteral("missing site"));
    // A missing site is reported first, then Studio being off, then an unavailable orchestrator,
    // so the user hears of the setting they can change before the subsystem's own refusal.
    if (!m_env->isDevtoolsEnabled()) return apijson::cliError(503, kStudioOff);
    if (auto refused = refuseUnavailable(ApiSubsystem::studioOrchestrator)) return *refused;
    return apijson::cliReply(200, m_env->processStatus(site));
}

Response InternalAPIServer::handleCLIProcessesAll(const Request&)
{
    if (!m_env->isDevtoolsEnabled()) return apijson::cliError(503, kStudioOff);
    if (auto refused = refuseUnavailable(ApiSubsystem::studioOrchestrator)) return *refused;
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("sites"), m_env->processStatuses()}});
}

Response InternalAPIServer::handleCLIProcessControl(const Request& r)
{
    const QJsonObject body = apijson::readObject(r.body);
    // A value that is not a string reads as empty, so a number or null meets the same checks as an
    // absent key.
    auto textOf = [&](const char* key) {
        const QJsonValue v = body.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    // Only the site is trimmed. Process and action must match exactly, so " dev" with a leading
    // space is an unknown process.
    const QString site = textOf("site").trimmed();
    const QString process = textOf("process");
    const QString action = textOf("action");
    if (site.isEmpty()) return apijson::cliError(400, QStringLiteral("missing site"));
    if (action != QLatin1String("start") && action != QLatin1String("stop"))
        return apijson::cliError(400, QStringLiteral("action must be start or stop"));
    const bool start = action == QLatin1String("start");
    // Only starting needs Studio to be on. A stop request goes on to the remaining checks, so
    // processes left over from before can be ended.
    if (start && !m_env->isDevtoolsEnabled()) return apijson::cliError(503, kStudioOff);
    if (!kCliProcesses.contains(process)) return apijson::cliError(400, kUnknownProcess);
    if (auto refused = refuseUnavailable(ApiSubsystem::studioOrchestrator)) return *refused;
    const auto state = m_env->controlProcess(site, process, start);
    // The name passed the list above, yet the environment may still return no state for it; the
    // tool gets the same message.
    if (!state) return apijson::cliError(400, kUnknownProcess);
    return apijson::cliReply(200, *state);
}

Response InternalAPIServer::handleCLIProcessOutput(const Request& r)
{
    const QString site = cliQueryValue(r, QStringLiteral("site"));
    const QString process = cliQueryValue(r, QStringLiteral("process"));
    if (site.isEmpty()) return apijson::cliError(400, QStringLiteral("missing site"));
    if (!kCliProcesses.contains(process)) return apijson::cliError(400, kUnknownProcess);
    if (!m_env->isDevtoolsEnabled()) return apijson::cliError(503, kStudioOff);
    if (auto refused = refuseUnavailable(ApiSubsystem::studioOrchestrator)) return *refused;
    const auto asked = parseSignedInteger(cliQueryValue(r, QStringLiteral("lines")));
    // Missing or unreadable input means 50 lines; 0 becomes 1 and 9999 becomes 500. The clamp
    // works on the 64-bit number before the cast, so a huge value cannot wrap around into a small
    // or negative int.
    const int lines = int(std::clamp<qint64>(asked.value_or(50), 1, 500));
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("site"), site},
                                              {QStringLiteral("process"), process},
                                              {QStringLiteral("output"), m_env->runnerOutput(site, process, lines)}});
}

// Checks the category, the site and the choice in turn, and writes only after all of them have
// passed. A refused request therefore leaves the site's settings as they were.
Response InternalAPIServer::handleCLISiteServices(const Request& r)
{
    // A category added here also needs an entry in the table of fitting types below; without one,
    // no installed service would be accepted for it.
    static const QStringList categories = {QStringLiteral("database"), QStringLiteral("queue"), QStringLiteral("cache"),
                                           QStringLiteral("broadcasting")};
    const QJsonObject body = apijson::readObject(r.body);
    auto textOf = [&](const char* key) {
        const QJsonValue v = body.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    const QString site = textOf("site");
    const QString kind = textOf("kind");
    const QString id = textOf("id");
    const QString category = textOf("category");
    if (!categories.contains(category))
        return apijson::cliError(400, QStringLiteral("unknown category; use one of ") + categories.join(QStringLiteral(", ")));
    std::optional<QString> sitePath;
    onMainSync([&] { sitePath = m_env->lookUpSitePath(site); });
    if (!sitePath) return apijson::cliError(404, QStringLiteral("site not found"));
    QList<ApiStoredService> stored;
    // One copy of the list serves both the search below and the final write, so both work from the
    // same services.
    onMainSync([&] { stored = m_env->storedServices(); });

    QString value;
    // Nothing to look up: the value stays empty, and any id in the body is ignored.
    if (kind == QLatin1String("unmanaged")) {
    } else if (kind == QLatin1String("native")) {
        const QStringList options = m_env->nativeOptionIds(category);
        if (!options.contains(id))
            return apijson::cliError(400, QStringLiteral("unknown native option for %1; use one of %2")
                                              .arg(category, options.join(QStringLiteral(", "))));
        value = id;
    } else if (kind == QLatin1String("service")) {
        if (auto refused = refuseUnavailable(ApiSubsystem::optionalServices)) return *refused;
        const QString target = id.toLower();
        // Points into the local list, so that list must not be changed while this pointer is in
        // use.
        const ApiStoredService* found = nullptr;
        for (const ApiStoredService& s : stored) {
            // Id, name or type may be given, in any case. The first service in stored order that
            // fits any of the three wins, so with two MySQL services "mysql" picks the first, and
            // the second needs its id or a distinct name.
            if (s.id.toLower() == target || s.name.toLower() == target || s.type.toLower() == target) {
                found = &s;
                break;
            }
        }
        if (!found) return apijson::cliError(404, QStringLiteral("no installed service matches [%1]").arg(id));
        static const QHash<QString, QStringList> fitting = {
            {QStringLiteral("database"), {QStringLiteral("mysql"), QStringLiteral("mariadb"), QStringLiteral("postgresql"), QStringLiteral("mongodb")}},
            {QStringLiteral("queue"), {QStringLiteral("redis"), QStringLiteral("valkey")}},
            {QStringLiteral("cache"), {QStringLiteral("redis"), QStringLiteral("valkey")}},
            {QStringLiteral("broadcasting"), {QStringLiteral("vortel")}},
        };
        // The types are compared exactly, in lower case. Redis passes for queue and cache, but
        // asking for it as a database is refused with its name and type in the message.
        if (!fitting.value(category).contains(found->type))
            return apijson::cliError(400, QStringLiteral("%1 is a %2 service and cannot be used for %3")
                                              .arg(found->name, found->type, category));
        // The stored id is passed on in upper case, the form the status report uses too, whatever
        // the user typed to find the service.
        value = found->id.toUpper();
    } else {
        return apijson::cliError(400, QStringLiteral("kind must be unmanaged, native or service"));
    }
    if (!m_env->applySiteServiceSelection(kind, value, category, *sitePath, stored))
        return apijson::cliError(500, QStringLiteral("failed to update .env"));
    // Sent only after the write succeeded, so listeners are not told of a change that did not
    // happen.
    m_env->broadcastSiteInfo();
    QJsonObject services;
    // Read after the change, so the reply shows the services as they now stand.
    onMainSync([&] { services = m_env->siteServicesPayload(*sitePath); });
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("success"), true},
                                              {QStringLiteral("category"), category},
                                              {QStringLiteral("services"), services}});
}

Response InternalAPIServer::handleCLINode(const Request&)
{
    // The meeting point between this request and the callback. Both hold it through a shared
    // pointer, so a callback that comes after the wait has ended still writes to live memory.
    struct Shared {
        std::mutex lock;
        QList<ApiNodeVersion> versions;
        QSemaphore done;
    };
    auto shared = std::make_shared<Shared>();
    // This thread blocks right after the call, so the callback has to run on another thread or
    // before the call returns.
    m_env->installedNodeVersions([shared](QList<ApiNodeVersion> versions) {
        {
            std::lock_guard lock(shared->lock);
            shared->versions = std::move(versions);
        }
        // Released after the lock is given up and the list is in place, so a waiter that wakes
        // finds the versions ready.
        shared->done.release();
    });
    // Waits at most 30 seconds. The result is not tested: when time runs out the list is still
    // empty, and the tool gets an empty array.
    shared->done.tryAcquire(1, 30000);
    QList<ApiNodeVersion> versions;
    {
        // The lock is needed even after the wait, because a wait that timed out can overlap with
        // the callback storing its list.
        std::lock_guard lock(shared->lock);
        versions = shared->versions;
    }
    // Compares majors as numbers, so 22, 20 and 9 come in that order, where text order would put
    // "9" first. An id that is not a number counts as 0 and goes behind the positive ones; the
    // stable sort keeps equal majors in the order received.
    auto major = [](const ApiNodeVersion& v) { return parseSignedInteger(v.id.trimmed()).value_or(0); };
    std::stable_sort(versions.begin(), versions.end(),
                     [&](const ApiNodeVersion& a, const ApiNodeVersion& b) { return major(a) > major(b); });
    QJsonArray out;
    for (const ApiNodeVersion& v : versions) {
        out.append(QJsonObject{{QStringLiteral("major"), v.id}, {QStringLiteral("version"), v.version},
                               {QStringLiteral("updateAvailable"), v.updateAvailable}});
    }
    return apijson::cliReply(200, out);
}

} // namespace zenk
