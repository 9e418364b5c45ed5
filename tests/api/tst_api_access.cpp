// Who may use the loopback API: the Host check (DNS rebinding), the Origin check
// (web pages, sandboxed frames), the API secret (other local users), the secret file
// itself, and the limits on page sockets.
#include "ApiServerFixture.h"

#include "api/ApiSecret.h"
#include "tests/support/TestProcesses.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace zenk;
using namespace zenk::test;

namespace {

// Has the length and alphabet of a real secret, 64 lower-case hex characters, so a refusal comes
// from the value and not from its shape.
const QByteArray kWrongSecret(64, 'a');

// lstat looks at a link itself rather than at its target. The mask drops the file type and keeps
// the permission bits: 0100600 for a regular file becomes 0600. A path that cannot be examined
// gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// A file that cannot be opened gives the same empty result as an empty file, so callers check the
// content and not just that two reads agree.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mode is set by chmod after writing, since the mode of a newly created file depends on the
// umask. A failing QVERIFY marks the test as failed but returns only from this helper; the caller
// carries on.
void writeFile(const QString& path, const QByteArray& bytes, int mode)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

// The id "m1" becomes "id_m1" in the id field, "<m1@x>" in messageId and plain "m1" in the
// subject, by which tests recognise the mail. The raw part can be replaced to make a mail of a
// chosen size.
QJsonObject mail(const QString& id, const QString& raw = QStringLiteral("r"))
{
    return QJsonObject{{"id", "id_" + id}, {"date", ""}, {"date_formatted", "2025-03-01T09:30:00.000+0000"}, {"subject", id},
                       {"html", ""}, {"text", "t"}, {"textAsHtml", ""}, {"raw", raw},
                       {"recipients", QJsonArray{QJsonObject{{"address", "a@x"}, {"name", "A"}}}},
                       {"recipientsCC", QJsonArray()}, {"senders", QJsonArray()}, {"headers", QJsonArray()},
                       {"attachments", QJsonArray()}, {"mailbox", ""}, {"messageId", "<" + id + "@x>"}};
}

// The mail travels as a string inside the outer object, not as a nested object: it is serialised
// once by itself and then escaped again as the value of "data".
QString mailFrame(const QJsonObject& m)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{
        {"type", "mail"}, {"data", QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact))}}).toJson(QJsonDocument::Compact));
}

// What the fake application recorded, to show that a refused request did nothing.
struct Effects {
    // Numbers of recorded items rather than their contents, so a comparison notices additions.
    // statusChanges holds how many services are currently active: initTestCase() starts with one
    // inactive service, so any activation shows as 1.
    int repairs, controls, toolRuns, ensured, exits, pageLoads, acquired, mails, payloads, statusChanges;
    QString lastApplied;
    // The defaulted comparison takes in new fields by itself, but effectsOf() fills the struct by
    // position, so a field added here needs its value at the same place there.
    bool operator==(const Effects&) const = default;
};

// Settles the server first, so that work still pending from an earlier request is counted now and
// not blamed on the next one. The mails and payloads come from the real stores, the other numbers
// from the fake environment.
Effects effectsOf(ApiServerFixture& f)
{
    f.settle();
    int active = 0;
    for (const auto& s : f.env->serviceList) active += s.status == QLatin1String("active");
    return Effects{f.env->repairs.load(), int(f.env->controls.size()), int(f.env->toolRuns.size()), int(f.env->ensured.size()),
                   int(f.env->exits.size()), int(f.env->pageLoads.size()), int(f.env->acquiredSources.size()),
                   int(f.server->mailStore().fetch().size()), int(DevtoolsDumpStore::shared().allEntries().size()), active,
                   f.env->lastApplied};
}

// Runs a program as the user nobody (through root: runuser, with sudo -n when this
// test is not root); returns its exit code and standard output.
QPair<int, QByteArray> runAsNobody(const QStringList& argv)
{
    // The "--" ends runuser's own options, so arguments such as curl's "-s" reach the program that
    // is to be run.
    const QStringList command = rootCommand(QStringList{"runuser", "-u", "nobody", "--"} + argv);
    QProcess p;
    // The user nobody may have no access to the directory the test was started in; the root folder
    // can be entered by everyone.
    p.setWorkingDirectory(QStringLiteral("/"));
    p.start(command.first(), command.mid(1));
    waitFor([&] { return p.state() == QProcess::NotRunning; }, 20000);
    // A program ended by a signal gives -1, which cannot be confused with a normal exit code, as
    // those run from 0 to 255.
    const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return {code, p.readAllStandardOutput()};
}

} // namespace

// The request table and several other tests share one running server, made in initTestCase(), and
// compare its recorded effects before and after, since earlier tests leave theirs behind. Tests
// that start and stop the server, tamper with the secret file or count from zero build a fixture
// of their own.
class TestApiAccess : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiServerFixture> m_shared;

    // The Host, Origin and credential of one request, "{port}" standing for the port.
    HttpResult send(const QByteArray& method, const QByteArray& target, const QByteArray& body, QByteArray host,
                    QByteArray origin, const QString& credential)
    {
        ApiServerFixture& f = *m_shared;
        const QByteArray port = QByteArray::number(f.port);
        host.replace("{port}", port);
        origin.replace("{port}", port);
        Headers headers;
        // An empty origin means that the header is left out. That differs from the text "null",
        // which is sent as a real Origin value.
        if (!origin.isEmpty()) headers.append({"Origin", origin});
        // A name that matches no branch adds no header, which is how "none" works; a misspelt name
        // in the table would act the same. The page cookie is sent behind an unrelated one, so the
        // server has to pick it out of several.
        if (credential == QLatin1String("secret")) headers.append(f.auth().first());
        else if (credential == QLatin1String("wrong")) headers.append({apisecret::headerName, kWrongSecret});
        else if (credential == QLatin1String("page")) headers.append({"Cookie", "theme=dark; " + f.pageCookie()});
        else if (credential == QLatin1String("wrong page")) headers.append({"Cookie", QByteArray(apisecret::pageCookieName) + '=' + kWrongSecret});
        // What nginx adds to the error page's requests: the host the page was served for.
        else if (credential == QLatin1String("site host")) headers.append({QByteArray("X-Zenk-Host"), QByteArray("demo.test")});
        if (method == "POST") headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        // A host of "-" cannot go through httpRequest(), which is given a host to send, so such a
        // request is written by hand below.
        if (host != "-") return httpRequest(f.port, method, target, body, headers, host);
        // No Host header at all.
        QByteArray raw = method + ' ' + target + " HTTP/1.1\r\nConnection: close\r\n";
        for (const auto& h : headers) raw += h.first + ": " + h.second + "\r\n";
        // The length is sent even for an empty body, so the server knows where the request ends.
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const QByteArray answer = rawExchange(f.port, raw);
        HttpResult r;
        // "HTTP/1.1 " is nine characters long, so for "HTTP/1.1 421 ..." this takes "421". An
        // empty answer gives 0. Only the status is filled in: a row without a Host cannot check
        // headers or body.
        r.status = answer.mid(9, 3).toInt();
        return r;
    }

private slots:
    void initTestCase()
    {
        m_shared = std::make_unique<ApiServerFixture>();
        ApiServerFixture& f = *m_shared;
        QVERIFY(f.server->status() == InternalAPIServer::Status::active);
        f.env->sites = {{QStringLiteral("demo"), QStringLiteral("/srv/demo")}};
        f.env->serviceList = {{"Mails", "inactive", "mails"}};
        // The spy has to exist before the mail is handed over, or the signal could be missed.
        // wait() counts only signals that arrive while it runs, so this relies on storing being
        // reported later, through the event loop. The rows that expect 200 from /cli/mail/m1 need
        // this mail.
        QSignalSpy stored(f.server.get(), &InternalAPIServer::mailStored);
        f.server->storeMail(QString::fromUtf8(QJsonDocument(mail("m1")).toJson()));
        QVERIFY(stored.wait(5000));
    }

    void cleanupTestCase() { m_shared.reset(); }

    // Each row is one request and its expected status: 421 for a Host that is not accepted, 401
    // for a missing or wrong credential, 403 for an Origin or page that may not use the route.
    // Rows that break more than one rule also fix the order: Host is judged before the credential
    // and before the route is looked up.
    void hostOriginCredentialAndRoute_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("origin");
        // send() also knows "site host", which names demo.test in X-Zenk-Host and carries no
        // credential.
        QTest::addColumn<QString>("credential");   // none, secret, wrong, page, wrong page
        QTest::addColumn<int>("status");
        const QByteArray loop = "127.0.0.1:{port}";
        const QByteArray evil = "evil.example:{port}";
        const QByteArray site = "http://demo.test";
        const QByteArray services = R"({"site":"demo","category":"cache","kind":"native","id":"file"})";
        const QByteArray process = R"({"site":"demo","process":"dev","action":"start"})";
        const QByteArray serve = R"({"host":"feature.demo.test"})";
        // The values are streamed in the order of the addColumn() calls above; a new column needs
        // a place in both.
        auto row = [](const char* name, const QByteArray& method, const QByteArray& target, const QByteArray& body,
                      const QByteArray& host, const QByteArray& origin, const char* credential, int status) {
            QTest::newRow(name) << method << target << body << host << origin << QString::fromLatin1(credential) << status;
        };

        // A page that rebinds its own name to 127.0.0.1 sends its own Host.
        row("rebinding: mail detail", "GET", "/cli/mail/m1", {}, evil, {}, "none", 421);
        // The right secret does not make up for a wrong Host.
        row("rebinding: mail detail, even with the secret", "GET", "/cli/mail/m1", {}, evil, {}, "secret", 421);
        row("rebinding: cli dumps", "GET", "/cli/dumps", {}, evil, {}, "none", 421);
        row("rebinding: page dumps", "GET", "/dumps", {}, evil, {}, "page", 421);
        row("rebinding: page socket", "GET", "/ws", {}, evil, {}, "page", 421);
        row("rebinding: fpm repair", "POST", "/fpm/repair", {}, evil, {}, "none", 421);
        row("rebinding: studio socket", "GET", "/ai/ws", {}, evil, {}, "none", 421);
        // Gives 421 and not 404: under a foreign Host the answer does not even tell whether a
        // route exists.
        row("rebinding: unknown route", "GET", "/nothing", {}, evil, {}, "none", 421);
        // The loopback address alone is not enough. A missing port stands for the default one,
        // which is not where this server listens.
        row("host without port", "GET", "/cli/dumps", {}, "127.0.0.1", {}, "secret", 421);
        row("host with another port", "GET", "/cli/dumps", {}, "127.0.0.1:1", {}, "secret", 421);
        row("no host", "GET", "/cli/dumps", {}, "-", {}, "secret", 421);
        // The site's own name is a valid Host only for the routes that site pages use, as rows
        // further down show; tool routes and app pages want a loopback name.
        row("local-domain host on a tool route", "GET", "/cli/dumps", {}, "demo.test", {}, "secret", 421);
        row("local-domain host on an app page", "GET", "/dumps", {}, "demo.test:{port}", {}, "page", 421);
        row("localhost", "GET", "/cli/mail/m1", {}, "localhost:{port}", {}, "secret", 200);
        // Host names are compared without regard to case.
        row("localhost in capitals", "GET", "/cli/mail/m1", {}, "LOCALHOST:{port}", {}, "secret", 200);
        row("[::1]", "GET", "/cli/mail/m1", {}, "[::1]:{port}", {}, "secret", 200);

        // Another local user cannot read the secret.
        row("no secret: mail detail", "GET", "/cli/mail/m1", {}, loop, {}, "none", 401);
        row("no secret: site services", "POST", "/cli/site/services", services, loop, {}, "none", 401);
        row("no secret: start a process", "POST", "/cli/processes", process, loop, {}, "none", 401);
        row("no secret: payloads", "POST", "/payloads", R"({"payloads":["{}"]})", loop, {}, "none", 401);
        // A record body is a run of fields, each a letter, a length, a colon and that many bytes:
        // "B1:r" carries the one byte "r" and "P2:{}" the two bytes "{}".
        row("no secret: payload records", "POST", "/payload-records", "B1:rP2:{}", loop, {}, "none", 401);
        row("wrong secret: payload records", "POST", "/payload-records", "B1:rP2:{}", loop, {}, "wrong", 401);
        row("no secret: payload form", "POST", "/payload", "json=x", loop, {}, "none", 401);
        row("no secret: cli prompt", "POST", "/cli-prompt", "{}", loop, {}, "none", 401);
        row("no secret: cli exit", "POST", "/cli-exit", R"({"session":"s"})", loop, {}, "none", 401);
        row("no secret: workspace engine", "POST", "/workspaces/engine", "{}", loop, {}, "none", 401);
        // The Origin of a local site is accepted on this route but does not replace the secret;
        // with both, the request passes further down.
        row("no secret: workspace serve", "POST", "/workspaces/serve", serve, loop, site, "none", 401);
        row("no secret: service status", "POST", "/service-status", "{}", loop, {}, "none", 401);
        row("no secret: page dumps", "GET", "/dumps", {}, loop, {}, "none", 401);
        row("no secret: page socket", "GET", "/ws", {}, loop, {}, "none", 401);
        row("wrong secret", "GET", "/cli/mail/m1", {}, loop, {}, "wrong", 401);
        // The cookie opens the app's page routes only. On a tool route it counts as no credential,
        // hence 401 and not 403.
        row("page cookie on a tool route", "GET", "/cli/mail/m1", {}, loop, {}, "page", 401);
        row("wrong page cookie", "GET", "/dumps", {}, loop, {}, "wrong page", 401);
        row("secret: mail detail", "GET", "/cli/mail/m1", {}, loop, {}, "secret", 200);
        row("secret: site services", "POST", "/cli/site/services", services, loop, {}, "secret", 200);
        row("secret: start a process", "POST", "/cli/processes", process, loop, {}, "secret", 200);
        row("secret: payloads", "POST", "/payloads", R"({"payloads":["{}"]})", loop, {}, "secret", 200);
        row("secret: payload records", "POST", "/payload-records", "B1:rP2:{}", loop, {}, "secret", 200);
        row("secret: cli exit", "POST", "/cli-exit", R"({"session":"s"})", loop, {}, "secret", 200);
        row("secret: workspace engine", "POST", "/workspaces/engine", "{}", loop, {}, "secret", 200);
        // Past the guard, the route itself refuses a body that is no form.
        row("secret: service status", "POST", "/service-status", "{}", loop, {}, "secret", 400);

        // A sandboxed frame of any site sends "null"; pages of other sites their own origin.
        row("null origin: page dumps", "GET", "/dumps", {}, loop, "null", "page", 403);
        // A browser attaches Origin to a socket handshake but does not apply its same-origin rule
        // to it, so the server itself has to turn the foreign page away, valid cookie or not.
        row("null origin: page socket", "GET", "/ws", {}, loop, "null", "page", 403);
        row("null origin: fpm repair", "POST", "/fpm/repair", {}, loop, "null", "none", 403);
        row("null origin: dev ensure", "POST", "/ai/dev-ensure", R"({"site":"demo"})", loop, "null", "none", 403);
        row("null origin: workspace serve", "POST", "/workspaces/serve", serve, loop, "null", "secret", 403);
        row("null origin: fpm status", "GET", "/fpm/status", {}, loop, "null", "none", 403);
        row("origin that is no URL", "GET", "/fpm/status", {}, loop, "::::", "none", 403);
        row("foreign origin: page dumps", "GET", "/dumps", {}, loop, "http://evil.example", "page", 403);
        row("foreign origin: fpm repair", "POST", "/fpm/repair", {}, loop, "http://evil.example", "none", 403);
        row("foreign origin: payloads", "POST", "/payloads", "{}", loop, "http://evil.example", "secret", 403);
        row("foreign origin: payload records", "POST", "/payload-records", "B1:r", loop, "http://evil.example", "secret", 403);
        row("rebinding: payload records", "POST", "/payload-records", "B1:r", evil, {}, "secret", 421);
        // With an Origin header these tool requests are refused even with the secret, and even
        // when the origin is the server's own. The page route /dumps does accept its own origin.
        row("local origin: tool route", "GET", "/cli/dumps", {}, loop, site, "secret", 403);
        row("own origin: tool route", "GET", "/cli/dumps", {}, loop, "http://127.0.0.1:{port}", "secret", 403);

        // What pages may do.
        row("app page: dumps", "GET", "/dumps", {}, loop, {}, "page", 200);
        row("app page: dumps from its own origin", "GET", "/dumps", {}, loop, "http://127.0.0.1:{port}", "page", 200);
        row("tool: dumps", "GET", "/dumps", {}, loop, {}, "secret", 200);
        // 426 shows that Host and credential were accepted and only the upgrade to a socket was
        // missing.
        row("app page: socket without upgrade", "GET", "/ws", {}, loop, {}, "page", 426);
        // A repair needs an Origin and an X-Zenk-Host that agree on the site. The next three rows
        // leave out the origin, leave out the site, and let the two disagree; each gives 403.
        row("site page: fpm repair", "POST", "/fpm/repair", {}, loop, site, "site host", 202);
        row("fpm repair without the page's origin", "POST", "/fpm/repair", {}, loop, {}, "site host", 403);
        row("fpm repair naming no site", "POST", "/fpm/repair", {}, loop, site, "none", 403);
        row("fpm repair from another site's page", "POST", "/fpm/repair", {}, loop, "http://other.test", "site host", 403);
        // The origin may differ from the server in scheme and port; here the host name demo.test
        // is what links it to a local site.
        row("site page: fpm status on its own host", "GET", "/fpm/status", {}, "demo.test", "https://demo.test:8443", "none", 200);
        row("site page: dev ensure", "POST", "/ai/dev-ensure", R"({"site":"demo"})", "demo.test:{port}", site, "none", 200);
        row("site page: context", "POST", "/ai-context", R"({"site":"demo"})", loop, site, "none", 200);
        row("site page: workspace serve with the secret", "POST", "/workspaces/serve", serve, "demo.test", site, "secret", 200);
        // Host and Origin are both acceptable here, so the 403 comes from the missing token alone.
        row("site page: studio socket without a token", "GET", "/ai/ws", {}, "demo.test:{port}", site, "none", 403);
        row("site page: badge from another host", "POST", "/studio/badge-failed", "{}", loop, site, "none", 403);
        // Without a credential an unknown route gives 404, not 401, once the Host is right.
        row("unknown route", "GET", "/nothing", {}, loop, {}, "none", 404);
    }

    void hostOriginCredentialAndRoute()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, origin);
        QFETCH(QString, credential);
        QFETCH(int, status);
        // Taken anew for each row, because rows that are served leave their effects in the shared
        // fixture.
        const Effects before = effectsOf(*m_shared);
        const HttpResult r = send(method, target, body, host, origin, credential);
        QCOMPARE(r.status, status);
        if (status == 401 || status == 403 || status == 421) {
            QCOMPARE(effectsOf(*m_shared), before);   // a refused request changed nothing
            // The key "subject" is part of the stored mail, so its absence shows that a refusal
            // does not carry the mail along in its body.
            QVERIFY(!r.body.contains("\"subject\""));
        }
        // HTTP requires a 401 answer to carry this header. The lookup uses the lower-case name.
        if (status == 401) QVERIFY(r.headers.contains("www-authenticate"));
    }

    void pageDumpsCarryNoWildcard()
    {
        const HttpResult r = m_shared->get("/dumps", {{"Origin", "http://demo.test"}});
        QCOMPARE(r.status, 200);
        // The request itself is served, but without this header a browser does not let a script of
        // demo.test read the answer.
        QVERIFY(!r.headers.contains("access-control-allow-origin"));
    }

    // A client is refused on the request's head: it never has to send, and the server
    // never holds, a body it would not accept; and a refused client that did send its
    // body still reads the answer.
    void refusalComesBeforeTheBody()
    {
        ApiServerFixture& f = *m_shared;
        // Announces twenty million bytes and sends none of them. A server that waited for the body
        // before checking the credential could not answer this request.
        const QByteArray head = "POST /payloads HTTP/1.1\r\nHost: " + loopbackHost(f.port)
                                + "\r\nContent-Type: application/json\r\nContent-Length: 20000000\r\n\r\n";
        QElapsedTimer timer;
        timer.start();
        const QByteArray answer = rawExchange(f.port, head, 10000);
        QVERIFY2(answer.startsWith("HTTP/1.1 401 Unauthorized"), answer.constData());
        QVERIFY(timer.elapsed() < 9000);   // answered, not timed out waiting for the body

        // 307200 bytes are sent along with a wrong Host. If the server closed the connection with
        // much of that unread, TCP could reset it and the client would lose the answer, so the
        // test checks that the status line still arrives.
        const QByteArray body(300 * 1024, 'x');
        const QByteArray full = "POST /payloads HTTP/1.1\r\nHost: evil.example\r\nContent-Length: "
                                + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const QByteArray refused = rawExchange(f.port, full, 10000);
        QVERIFY2(refused.startsWith("HTTP/1.1 421"), refused.left(200).constData());
    }

    void otherUserIsRefused()
    {
        // Running "true" first proves that switching to nobody works. Missing rights fail the test
        // instead of skipping it, so the check cannot drop out unnoticed.
        if (!canRunAsRoot() || runAsNobody({"true"}).first != 0)
            QFAIL("this test runs a client as the user nobody: it needs root or password-less sudo");
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) QFAIL("curl is needed (scripts/setup installs it)");
        ApiServerFixture& f = *m_shared;
        const QString secretFile = apisecret::filePath(f.env->baseDir());
        // Every folder down to the file opened for passing through, so that only the
        // file's own mode stands between nobody and the secret.
        for (QString dir = f.env->configDir(); dir.startsWith(testRoot()); dir = QFileInfo(dir).path()) {
            struct stat st {};
            QVERIFY(::stat(QFile::encodeName(dir).constData(), &st) == 0);
            // Adds only the execute bit for others, which allows passing through a folder but not
            // listing it: 0700 becomes 0701. The walk goes from the config folder up to the test
            // root and stops there, so folders outside the test are not changed.
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), st.st_mode | S_IXOTH) == 0);
            if (dir == testRoot()) break;
        }
        // Shows that nobody can get as far as the config folder. Without this, the failing cat
        // below might be due to a closed folder and would say nothing about the file's mode.
        QCOMPARE(runAsNobody({"test", "-x", f.env->configDir()}).first, 0);
        const auto [catStatus, catOut] = runAsNobody({"cat", secretFile});
        QVERIFY(catStatus != 0);
        QVERIFY(catOut.isEmpty());

        const Effects before = effectsOf(f);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(f.port);
        // Throws the body away and prints only the status code. When no answer comes curl prints
        // "000", which fails the comparison with 401. Its limit of 10 seconds lies below the 20
        // that runAsNobody() waits, so curl gives up first.
        auto curl = [&](const QStringList& args) {
            return runAsNobody(QStringList{"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10"} + args).second;
        };
        QCOMPARE(curl({base + "/cli/mail/m1"}), QByteArray("401"));
        QCOMPARE(curl({"-H", "Content-Type: application/json", "--data", R"({"site":"demo","category":"cache","kind":"native","id":"file"})",
                       base + "/cli/site/services"}), QByteArray("401"));
        QCOMPARE(curl({"-H", "Content-Type: application/json", "--data", R"({"site":"demo","process":"dev","action":"start"})",
                       base + "/cli/processes"}), QByteArray("401"));
        QCOMPARE(curl({"-H", "X-Zenk-Secret: " + QString::fromLatin1(kWrongSecret), base + "/cli/dumps"}), QByteArray("401"));
        // The extension's own intake: nothing of another user's records is stored.
        const QString records = QStringLiteral(R"(B1:xP74:{"payload_type":"dump","payload_name":"dump","data":{},"site_path":"/srv"})");
        // The 74 in the record is the exact byte length of the JSON after it and must follow any
        // change to that text. The data is sent with --data-binary so that curl leaves the bytes
        // as they are.
        QCOMPARE(curl({"--data-binary", records, base + "/payload-records"}), QByteArray("401"));
        QCOMPARE(curl({"-H", "X-Zenk-Secret: " + QString::fromLatin1(kWrongSecret), "--data-binary", records,
                       base + "/payload-records"}), QByteArray("401"));
        f.settle();
        QCOMPARE(effectsOf(f), before);
        // The same requests with the secret, from this user, pass.
        QCOMPARE(f.get("/cli/mail/m1").status, 200);
        // The very same bytes are accepted with the secret, so the refusals above were due to the
        // credential and not to a malformed record. Exactly one payload is added.
        QCOMPARE(f.post("/payload-records", records.toUtf8()).status, 200);
        QCOMPARE(effectsOf(f).payloads, before.payloads + 1);
    }

    // The routes of site pages act for the user (the page's context goes into the agents'
    // prompts, the badge's failure into the log, a repair restarts a pool): another local
    // user, who can send any Host, Origin and header, gets none of them, even when its
    // client header names one of this user's own connections.
    void sitePageRoutesActOnlyForThisUser_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("ownStatus");   // the same request from this user
        QTest::newRow("page context") << QByteArray("/ai-context") << QByteArray(R"({"site":"demo","context":{"url":"x"}})") << 200;
        QTest::newRow("dev stack") << QByteArray("/ai/dev-ensure") << QByteArray(R"({"site":"demo"})") << 200;
        QTest::newRow("fpm repair") << QByteArray("/fpm/repair") << QByteArray() << 202;
        QTest::newRow("badge failure") << QByteArray("/studio/badge-failed") << QByteArray(R"({"reason":"made up"})") << 204;
    }

    void sitePageRoutesActOnlyForThisUser()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(int, ownStatus);
        ApiServerFixture& f = *m_shared;
        // One of this user's own connections to the server, for the forged header to name.
        QTcpSocket mine;
        // This connection stays open while the requests below run, so the forged header names a
        // connection that really exists and belongs to this user.
        mine.connectToHost(QHostAddress::LocalHost, f.port);
        QVERIFY(mine.waitForConnected(5000));
        const QString named = QStringLiteral("127.0.0.1 %1 127.0.0.1 %2").arg(mine.localPort()).arg(f.port);

        const Effects before = effectsOf(f);
        // Badge failures are not part of Effects, so they are counted separately.
        const qsizetype badges = f.env->badgeFailures.size();
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(f.port) + QString::fromLatin1(target);
        // The first pass sends no client header and the second the forged one. Both must be
        // refused, so the header cannot lend the other user this user's identity.
        for (const bool forged : {false, true}) {
            QStringList curl{"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-X", "POST",
                             "-H", "Origin: http://demo.test", "-H", "X-Zenk-Host: demo.test",
                             "-H", "Content-Type: application/json", "--data-binary", QString::fromLatin1(body)};
            if (forged) curl << "-H" << "X-Zenk-Client: " + named;
            const auto other = runAsOtherUser("curl", curl << url);
            // A failure to run the command is reported with its own error text, apart from an
            // unexpected status below.
            QVERIFY2(other, other ? "" : qPrintable(other.error()));
            QCOMPARE(other->text, QByteArray("403"));
        }
        QCOMPARE(effectsOf(f), before);
        QCOMPARE(f.env->badgeFailures.size(), badges);

        // The same request of this user's own page is served; a client header that names
        // no connection is not.
        Headers headers{{"Origin", "http://demo.test"}, {"X-Zenk-Host", "demo.test"}, {"Content-Type", "application/json"}};
        // The counterpart to the refusals above: Origin, site header and body are the same, only
        // the user behind the connection differs.
        QCOMPARE(httpRequest(f.port, "POST", target, body, headers, loopbackHost(f.port)).status, ownStatus);
        // Once the header is present it counts: a connection that cannot be found means refusal,
        // even though the request really comes from this user.
        headers.append({QByteArray("X-Zenk-Client"), QByteArray("127.0.0.1 1 127.0.0.1 2")});
        QCOMPARE(httpRequest(f.port, "POST", target, body, headers, loopbackHost(f.port)).status, 403);
    }

    void secretFileIsCreatedOnceAndKept()
    {
        // Passing false leaves the server stopped, so the state before the first start can be
        // examined.
        ApiServerFixture f(false);
        const QString path = apisecret::filePath(f.env->baseDir());
        QVERIFY(!apisecret::read(f.env->baseDir()));   // a client never creates it
        QVERIFY(!QFile::exists(path));
        f.server->start();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::active);
        const QByteArray first = fileBytes(path);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(first)).hasMatch());
        QCOMPARE(modeOf(path), 0600);
        QFileInfo info(path);
        // The file has to belong to the user the server runs as, since mode 0600 gives access to
        // the owner only.
        QCOMPARE(info.ownerId(), uint(::geteuid()));
        QCOMPARE(apisecret::read(f.env->baseDir()).value_or(QByteArray()), first);
        // The second start finds a valid file and must keep it: a new secret would lock out
        // clients that had already read the old one.
        f.server->stop();
        f.server->start();
        QCOMPARE(fileBytes(path), first);   // the clients keep working across restarts
        QCOMPARE(f.get("/cli/dumps/status").status, 200);
        // A trailing line end, as an editor leaves it, still reads.
        writeFile(path, first + '\n', 0600);
        QCOMPARE(apisecret::read(f.env->baseDir()).value_or(QByteArray()), first);
    }

    // Each kind departs from a valid file in one way: its mode, its length, its alphabet or the
    // type of the file. The test picks its branch by this text, so a new row needs a branch there
    // too.
    void untrustworthySecretFileIsReplaced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("readable by others") << "mode 644";
        QTest::newRow("group readable") << "mode 640";
        QTest::newRow("too short") << "short";
        QTest::newRow("upper-case hex") << "upper";
        QTest::newRow("a link to a good file") << "link";
        QTest::newRow("a fifo") << "fifo";
    }

    void untrustworthySecretFileIsReplaced()
    {
        QFETCH(QString, kind);
        ApiServerFixture f(false);
        const QString path = apisecret::filePath(f.env->baseDir());
        // A well-formed secret, so that the rows for mode and link can fail only because of the
        // mode or the link. Its bytes also serve below to show that a planted value is not taken
        // over.
        const QByteArray good(64, 'b');
        QTemporaryDir elsewhere;
        const QString target = elsewhere.path() + QStringLiteral("/planted");
        if (kind == QLatin1String("mode 644")) writeFile(path, good, 0644);
        else if (kind == QLatin1String("mode 640")) writeFile(path, good, 0640);
        else if (kind == QLatin1String("short")) writeFile(path, "abc", 0600);
        else if (kind == QLatin1String("upper")) writeFile(path, QByteArray(64, 'B'), 0600);
        else if (kind == QLatin1String("link")) {
            writeFile(target, good, 0600);
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("fifo")) {
            // Opening a fifo for reading normally blocks until someone writes to it. The read
            // below must come back with an error instead of hanging.
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        }
        const auto refused = apisecret::read(f.env->baseDir());
        QVERIFY(!refused);
        // The message has to name the file, so that the user can tell which one was refused.
        QVERIFY(refused.error().contains(path));

        f.server->start();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::active);
        // The link itself must have been replaced by a file. Writing through it would have put the
        // secret into the planted target, which is checked further down.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(modeOf(path), 0600);
        const QByteArray secret = fileBytes(path);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(secret)).hasMatch());
        // A new value is required even where only the mode was wrong: others may have read or
        // chosen the old content, so tightening the mode would not be enough.
        QVERIFY(secret != good);
        if (kind == QLatin1String("link")) QCOMPARE(fileBytes(target), good);   // the link's target is untouched
        QCOMPARE(f.get("/cli/dumps/status").status, 200);
        // The planted value has the right shape, so the 401 proves that the server compares with
        // the newly written secret.
        QCOMPARE(httpRequest(f.port, "GET", "/cli/dumps/status", {}, {{apisecret::headerName, good}}).status, 401);
    }

    void secretThatCannotBeWrittenStopsTheStart()
    {
        ApiServerFixture f(false);
        // The extra subfolder makes the folder non-empty, so neither a rename over it nor a plain
        // removal can clear the way for the file.
        QVERIFY(QDir().mkpath(apisecret::filePath(f.env->baseDir()) + QStringLiteral("/inside")));   // a folder in the way
        f.server->start();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::error);
        QVERIFY(waitFor([&] { return f.server->logs().contains(QStringLiteral("Server start error: could not write")); }));
        // The status is 0 when no HTTP answer was received, so an error while preparing the secret
        // must keep the port closed.
        QCOMPARE(f.get("/cli/dumps/status").status, 0);   // nothing listens
    }

    // The mail catcher presents the secret; a page, which holds only the page token,
    // can neither deliver mails nor send large messages.
    void onlyTheCatcherDeliversMails()
    {
        // Uses its own fixture, because the counts below assume that no mail or notification
        // exists yet.
        ApiServerFixture f;
        PageSocket page, catcher;
        QVERIFY(page.openPage(f));
        QVERIFY(catcher.openCatcher(f));
        // The page sends first. Once the catcher's mail has been announced, the further 300 ms
        // give a mail wrongly taken from the page time to show up as a second entry.
        page.socket.sendTextMessage(mailFrame(mail("injected")));
        catcher.socket.sendTextMessage(mailFrame(mail("caught")));
        QVERIFY(waitFor([&] { return f.env->notifications.size() == 1; }));
        QTest::qWait(300);
        const QList<StoredMail> mails = f.server->mailStore().fetch();
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails.first().subject.value_or(QString()), QStringLiteral("caught"));
        QVERIFY(page.socket.state() == QAbstractSocket::ConnectedState);   // ignored, not dropped

        PageSocket stranger;
        QVERIFY(!stranger.open(f.port));   // no credential: no socket at all
    }

    void pageMessagesAreLimited()
    {
        ApiServerFixture f;
        PageSocket page, catcher;
        QVERIFY(page.openPage(f));
        QVERIFY(catcher.openCatcher(f));
        // The catcher's socket is no page session: page broadcasts do not go to it.
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 1; }));
        // 2097152 ASCII characters, so as many bytes when sent as UTF-8. The same size is used for
        // both sockets: it exceeds what a page may send but not what the catcher may.
        const QString twoMiB(2 * 1024 * 1024, u'x');
        page.socket.sendTextMessage(twoMiB);
        QVERIFY(waitFor([&] { return page.socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
        // The close code tells the page that the message was too large, which sets this apart from
        // a dropped connection.
        QCOMPARE(page.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        // Closing must also remove the session, or later broadcasts would still be aimed at a dead
        // socket.
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().isEmpty(); }));

        // Wrapped in the mail and its frame, this message is even larger than the one that cost
        // the page its socket, yet it has to arrive.
        catcher.socket.sendTextMessage(mailFrame(mail("large", twoMiB)));
        QVERIFY(waitFor([&] { return f.env->notifications.size() == 1; }, 10000));
        // Comparing the full length shows that the mail was stored without being cut.
        QCOMPARE(f.server->mailStore().fetch().first().raw.value_or(QString()).size(), twoMiB.size());
        QVERIFY(catcher.socket.state() == QAbstractSocket::ConnectedState);
    }
};

// Runs with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(TestApiAccess)
#include "tst_api_access.moc"
