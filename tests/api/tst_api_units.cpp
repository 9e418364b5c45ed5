// Pure pieces of the internal API: batch and envelope decoding, payload kinds,
// query helpers, studio tokens, prompt escapes, workspace host names, the studio
// dump store and the helpers of the admission check.
#include "api/ApiAccess.h"
#include "api/DefaultApiEnvironment.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/dumps/DumpPayloadInfo.h"
#include "capture/dumps/TextScan.h"
#include "api/DumpsQuery.h"
#include "api/HttpServer.h"
#include "api/InternalAPIServer.h"
#include "api/MailCLI.h"
#include "api/PromptBridge.h"
#include "api/StudioSocketAuth.h"
#include "api/WorkspaceHostNames.h"
#include "capture/mail/MailStore.h"
#include "tests/support/TestProcesses.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMessageAuthenticationCode>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace zenk;

// Makes std::optional<qint64> known to Qt's meta-type system, so that the "after" column of
// dumpsQuery_data can store such a value and QFETCH can read it back with its empty state intact.
// The macro specialises a template of Qt's and therefore has to stand at global scope, before the
// anonymous namespace opens.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Builds a token in the form studioTokens hands to StudioSocketAuth::verify: the claims as compact
// JSON in base64url, a dot, then the HMAC-SHA256 of the part before the dot in lower-case hex. The
// MAC covers the encoded text and not the JSON, so a claim changed after signing, or the same
// claims encoded differently, no longer match it.
QByteArray sign(const QByteArray& key, const QJsonObject& claims)
{
    // Base64UrlEncoding alone keeps the '=' padding, so the encoded claims end in one or two of
    // them whenever the JSON length is not a multiple of three. The MAC below is taken over
    // exactly these bytes, padding included.
    const QByteArray body = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding);
    return body + '.' + QMessageAuthenticationCode::hash(body, key, QCryptographicHash::Sha256).toHex();
}

// A dump cut down to the members the filtering and grouping helpers are tested on. A name or
// request id left out still becomes a member holding an empty string, not a missing one, so
// filterAndGroup sees "payload_name":"" for its cache_miss entry.
QJsonObject entry(const QString& id, const QString& type, const QString& name = {}, const QString& rid = {})
{
    return QJsonObject{{"id", id}, {"payload_type", type}, {"payload_name", name}, {"request_id", rid}};
}

// Equal as Qt's reader means it, and stored alike: integers stay integers, a double keeps
// its exact bits (the sign of zero included), members keep their order.
bool sameJson(const QJsonValue& a, const QJsonValue& b, QString& where, const QString& path = QStringLiteral("$"))
{
    // Records where the two values part and returns false, so that a mismatch is one return
    // statement. The first difference ends the whole walk: each recursive call that returns false
    // is passed straight up, and "where" keeps the innermost path, for example "$.data[1]: types
    // differ".
    const auto differ = [&](const char* what) { where = path + QLatin1String(": ") + QLatin1String(what); return false; };
    if (a.type() != b.type()) return differ("types differ");
    switch (a.type()) {
    case QJsonValue::Double: {
        // type() says Double for integers and doubles alike; the variant tells them apart, as Qt
        // gives a LongLong for a number stored as an integer. Without this test an integer 2 would
        // pass as equal to a stored double 2.0, although the two can be written out differently.
        const bool aInt = a.toVariant().typeId() == QMetaType::LongLong;
        if (aInt != (b.toVariant().typeId() == QMetaType::LongLong)) return differ("integer against double");
        if (aInt) return a.toInteger() == b.toInteger() ? true : differ("integers differ");
        // An ordinary comparison calls 0.0 and -0.0 equal; their bit patterns differ in the sign
        // bit, so comparing the bits shows a reader that drops the minus.
        return std::bit_cast<quint64>(a.toDouble()) == std::bit_cast<quint64>(b.toDouble()) ? true : differ("doubles differ");
    }
    case QJsonValue::String:
        return a.toString() == b.toString() ? true : differ("strings differ");
    case QJsonValue::Bool:
        return a.toBool() == b.toBool() ? true : differ("booleans differ");
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size()) return differ("array sizes differ");
        // The sizes were found equal, so one index serves both arrays. The index goes into the
        // path in brackets, which lets a failure deep in a nested list be found from the message
        // alone.
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameJson(x.at(i), y.at(i), where, path + u'[' + QString::number(i) + u']')) return false;
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.keys() != y.keys()) return differ("keys differ");
        // The equal key lists checked above make both objects the same length with the same keys
        // at the same places. That is why j needs no end test of its own and i.key() names the
        // value on both sides.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (!sameJson(i.value(), j.value(), where, path + u'.' + i.key())) return false;
        }
        return true;
    }
    // Null and Undefined carry no value beyond their type, and the types were found equal at the
    // top.
    default:
        return true;
    }
}

// The argument that turns this program into the child process.
// theSharedServerEndsBeforeTheApplicationObject and main both use this constant, so the starting
// side and the started side cannot drift apart.
constexpr char kSharedServerChild[] = "--shared-server-child";

// This test run as a program of its own that, unlike the application, never ends the
// shared server itself: the server takes a mail into its store, and the program says when
// the server ends and when its application object has ended.
int runSharedServerChild(int argc, char* argv[])
{
    {
        // The inner block exists for this object's lifetime: app is destroyed at the closing
        // brace, before "the application ended" is printed. Moved to the function's own scope, it
        // would outlive that line and the order the parent test looks for would say nothing.
        QCoreApplication app(argc, argv);
        InternalAPIServer& server = InternalAPIServer::shared();
        // The connection is made before the mail is stored, and the slot is a plain lambda without
        // a receiver, so nothing but the server's own end can cut it off. The output is flushed at
        // once: stdout going to a parent process is usually buffered in blocks, and a crash during
        // the later teardown would otherwise swallow the line.
        QObject::connect(&server, &QObject::destroyed, [] {
            std::printf("the server ended\n");
            std::fflush(stdout);
        });
        StoredMail mail;
        mail.id = QStringLiteral("1");
        mail.messageId = QStringLiteral("1@x");
        mail.subject = QStringLiteral("Kept");
        // The insert makes the store really use its database, so that the server has something to
        // close when it ends. If it is refused, the child leaves with code 2 from inside the block
        // and "the application ended" is never printed, so the parent cannot mistake this for a
        // good run.
        if (!server.mailStore().insert(mail)) {
            std::printf("the store took no mail\n");
            return 2;
        }
    }
    std::printf("the application ended\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

// The fields of an answer, as a column of a data-driven test.
using Fields = QList<QPair<QByteArray, QByteArray>>;
// A route's path parameters, as a column.
using Params = QHash<QString, QString>;

// The test class Qt Test runs: its private slots are the tests, and a slot named like a test with
// "_data" appended fills that test's table. Many tests hold no expected text but run two
// implementations on the same input and demand the same result: Beast against the server's own
// writer, Qt's reader against the quick ones, reading at once against reading later. Tables are
// shared between such tests, so a row added for one of them widens the others. Each test builds
// its own servers, stores and temporary folders and leaves nothing for the next.
class TestApiUnits : public QObject {
    Q_OBJECT

private slots:
    // The server writes ordinary answers itself rather than through Boost.Beast; every
    // answer must still come out byte for byte as Beast writes it, the ones it leaves
    // to Beast (framing fields, statuses without a body, odd codes) included.
    void answersOnTheWireAsBeastWritesThem_data()
    {
        // The table lists inputs only. The expected bytes come from serializeResponseWithBeast in
        // the test, so a new row needs no hand-written answer, just a status, phrase, fields and
        // body worth comparing. An empty reason means that the handler gave no phrase.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<Fields>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keepAlive");
        const Fields json{{"Content-Type", "application/json"}};
        QTest::newRow("intake answer") << 200 << QByteArray() << json << QByteArray("{\"accepted\":10}") << true;
        QTest::newRow("closing") << 200 << QByteArray() << json << QByteArray("{}") << false;
        QTest::newRow("given phrase") << 401 << QByteArray("Unauthorized") << Fields{{"WWW-Authenticate", "x"}, {"Cache-Control", "no-store"}}
                                      << QByteArray("{\"error\":1}") << true;
        QTest::newRow("empty body") << 403 << QByteArray("Forbidden") << Fields{} << QByteArray() << false;
        QTest::newRow("standard phrase of 503") << 503 << QByteArray() << Fields{{"Retry-After", "1"}} << QByteArray("busy") << true;
        QTest::newRow("field spelled in lower case") << 200 << QByteArray() << Fields{{"x-thing", ""}} << QByteArray("a") << true;
        // The length 7 is given because the literal holds a nul as its second byte: a, nul, CR,
        // LF, CR, LF, b. Built from the bare literal, the body would end after "a". The blank line
        // inside it also checks that a body which looks like the end of a head comes through
        // unchanged.
        QTest::newRow("binary body") << 200 << QByteArray() << Fields{} << QByteArray("a\0\r\n\r\nb", 7) << true;
        QTest::newRow("no content") << 204 << QByteArray() << Fields{} << QByteArray() << true;
        QTest::newRow("not modified") << 304 << QByteArray() << Fields{} << QByteArray() << false;
        QTest::newRow("code without a phrase") << 299 << QByteArray() << Fields{} << QByteArray("x") << true;
        // The handler's own length agrees with the one-byte body, so the question is only how a
        // second source for the same field is written out, lower-case name included, and not which
        // of two different lengths wins.
        QTest::newRow("own content length") << 200 << QByteArray() << Fields{{"content-length", "1"}} << QByteArray("x") << true;
        // Here the handler asks for keep-alive while the connection is to be closed. The last
        // check of the test still requires "Connection: close" in the bytes, so the server's
        // decision has to win over the handler's field.
        QTest::newRow("own connection field") << 200 << QByteArray() << Fields{{"Connection", "keep-alive"}} << QByteArray("x") << false;
        QTest::newRow("own server field") << 200 << QByteArray() << Fields{{"Server", "other"}} << QByteArray("x") << true;
        QTest::newRow("own transfer encoding") << 200 << QByteArray() << Fields{{"Transfer-Encoding", "gzip"}} << QByteArray("x") << true;
        QTest::newRow("switching protocols") << 101 << QByteArray() << Fields{{"Upgrade", "websocket"}} << QByteArray() << true;
    }

    void answersOnTheWireAsBeastWritesThem()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(Fields, headers);
        QFETCH(QByteArray, body);
        QFETCH(bool, keepAlive);
        http::Response response;
        response.status = status;
        response.reason = reason;
        response.headers = headers;
        response.body = body;
        const std::string written = http::serializeResponse(response, keepAlive);
        QCOMPARE(QByteArray::fromStdString(written), QByteArray::fromStdString(http::serializeResponseWithBeast(response, keepAlive)));
        // What a client reads: the status line, and the body framed by its length.
        QVERIFY(written.starts_with("HTTP/1.1 " + std::to_string(status)));
        // Statuses 1xx, 204 and 304 have no body in HTTP, so the check for a blank line followed
        // by the body covers the others only. The comparison with Beast above still covers these
        // rows byte for byte.
        if (status != 204 && status != 304 && status >= 200)
            QVERIFY(written.ends_with("\r\n\r\n" + body.toStdString()));
        // Checked in both directions: the field must be there when the connection closes and must
        // be absent when it stays open. A stray one on a kept connection would make clients drop
        // it after every answer.
        QCOMPARE(written.find("Connection: close") != std::string::npos, !keepAlive);
    }

    // A request's route: the first registered that matches its method and every segment
    // of its (percent-decoded) path, ":x" taking any segment that is not empty.
    void routing_data()
    {
        // The head is a request line without its version, which the test adds. "params" counts
        // only for rows whose route is not -1, since there is no route whose parameters could be
        // compared otherwise.
        QTest::addColumn<QByteArray>("head");            // request line, as sent
        QTest::addColumn<int>("route");                  // the index registered, -1 for none
        QTest::addColumn<Params>("params");
        QTest::newRow("exact") << QByteArray("GET /cli/mails") << 0 << Params{};
        QTest::newRow("exact, another method") << QByteArray("POST /cli/mails") << -1 << Params{};
        // The three segments cli, mails and 42 match route 1, "/cli/mails/:id", and the third is
        // handed over as id. Route 0 comes first in the list but has only two segments, so it is
        // passed over.
        QTest::newRow("parameter") << QByteArray("GET /cli/mails/42") << 1 << Params{{"id", "42"}};
        QTest::newRow("parameter, second method") << QByteArray("POST /cli/mails/42") << 2 << Params{{"id", "42"}};
        QTest::newRow("parameter percent-decoded") << QByteArray("GET /cli/mails/a%20b") << 1 << Params{{"id", "a b"}};
        // The path is decoded before it is split: an encoded "/" separates segments too.
        QTest::newRow("encoded slash") << QByteArray("GET /cli/mails/a%2Fb") << -1 << Params{};
        QTest::newRow("empty parameter") << QByteArray("GET /cli/mails/") << -1 << Params{};
        QTest::newRow("one segment more") << QByteArray("GET /cli/mails/42/x") << -1 << Params{};
        QTest::newRow("case differs") << QByteArray("GET /CLI/mails") << -1 << Params{};
        // Route 3 is registered with an empty method, which stands for every method: this DELETE
        // and the GET of the next row both reach it.
        QTest::newRow("every method") << QByteArray("DELETE /ws") << 3 << Params{};
        QTest::newRow("query left out") << QByteArray("GET /ws?token=a%2Fb") << 3 << Params{};
        // "/a/fixed/b" also fits route 5 exactly, but route 4, "/a/:x/b", was registered before it
        // and takes the request with x set to "fixed". Registration order decides, not how exact a
        // pattern is, so moving a registration can change which handler answers.
        QTest::newRow("first registered wins over a later exact one") << QByteArray("GET /a/fixed/b") << 4 << Params{{"x", "fixed"}};
        // Four segments: route 4 with its three segments cannot take them and route 5 fails for
        // the same reason, so route 6, "/a/:x/b/:y", is picked and both parameters are filled.
        QTest::newRow("two parameters") << QByteArray("GET /a/1/b/2") << 6 << Params{{"x", "1"}, {"y", "2"}};
        QTest::newRow("trailing slash is a segment") << QByteArray("GET /ws/") << -1 << Params{};
        QTest::newRow("text beyond ASCII") << QByteArray("GET /caf\xc3\xa9") << 7 << Params{};
        QTest::newRow("same text percent-encoded") << QByteArray("GET /caf%C3%A9") << 7 << Params{};
        QTest::newRow("root") << QByteArray("GET /") << 8 << Params{};
        // "%zz" is no valid encoding, so the segment reaches the handler as it was sent instead of
        // the request being refused.
        QTest::newRow("bad encoding kept as sent") << QByteArray("GET /cli/mails/%zz") << 1 << Params{{"id", "%zz"}};
    }

    void routing()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, route);
        QFETCH(Params, params);
        http::HttpServer server;
        // The handler has to exist for the registration but is not run: the test asks for the
        // picked route and never starts the server.
        const auto none = [](const http::Request&) { return http::Response::text(200, ""); };
        // Each route's tag is its index.
        const QList<QPair<QByteArray, QString>> routes{
            {"GET", "/cli/mails"}, {"GET", "/cli/mails/:id"}, {"POST", "/cli/mails/:id"}, {{}, "/ws"},
            {"GET", "/a/:x/b"},    {"GET", "/a/fixed/b"},     {"GET", "/a/:x/b/:y"},      {"GET", QStringLiteral("/caf\u00e9")},
            {"GET", "/"}};
        // The last argument tags each route with its place in the list. The tag is what the test
        // reads back, so the numbers in the table are positions here; inserting a route in the
        // middle shifts the expected numbers of the rows behind it.
        for (qsizetype i = 0; i < routes.size(); ++i) server.route(routes.at(i).first, routes.at(i).second, none, false, quint32(i));
        auto request = http::parseRequest(head + " HTTP/1.1\r\nHost: h\r\n\r\n");
        QVERIFY(request);
        // pickHandler does two things: it returns the route, or null when none fits, and it writes
        // the values of the ":x" segments into the request. That is why the request is passed as
        // something that can change and why its pathParams are read only after this call.
        const http::Route* picked = server.pickHandler(*request);
        QCOMPARE(picked ? int(picked->tag) : -1, route);
        if (route >= 0) QCOMPARE(request->pathParams, params);
    }

    // The connection's two ends reach the check and the handler of a route that reads
    // them (and the check of a request no route takes); a route that does not read them
    // is served without them.
    void endpointsOnlyForRoutesThatReadThem()
    {
        http::HttpServer server;
        // Echoes the four connection fields as the handler saw them. Fields that were not filled
        // in show as empty addresses and zero ports, so a route served without them answers ":0
        // :0".
        const auto ends = [](const http::Request& r) {
            return http::Response::text(200, QStringLiteral("%1:%2 %3:%4").arg(r.peerAddress).arg(r.peerPort).arg(r.localAddress).arg(r.localPort).toUtf8());
        };
        server.route("GET", "/with", ends);
        // route returns the registered route by reference, so its flag can be cleared on the same
        // line. The routes are set up before start, while no request can be reading them.
        server.route("GET", "/without", ends).endpoints = false;
        server.route("GET", "/quick-without", ends, true).endpoints = false;
        // The gate is called while the test thread is blocked in waitForReadyRead, so it runs on
        // another thread than the one that reads "seen" at the end. Both sides take this lock.
        std::mutex seenLock;
        QStringList seen;
        // Runs before the handler, with a null route when nothing matched the path. An empty
        // result lets the request go on; a response returned here would be sent in place of the
        // handler's. The gate notes only the peer's end, which is enough to tell a filled request
        // from an unfilled one.
        server.setGate([&](const http::Request& r, const http::Route* route) -> std::optional<http::Response> {
            std::lock_guard lock(seenLock);
            seen << QStringLiteral("%1 %2:%3").arg(route ? QStringLiteral("route") : QStringLiteral("none"), r.peerAddress).arg(r.peerPort);
            return std::nullopt;
        });
        // Port 0 leaves the choice to the system, so that runs side by side do not collide; the
        // number really taken is read from port() afterwards.
        QVERIFY(server.start(0, true));
        const quint16 port = *server.port();
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(socket.waitForConnected(5000));
        const QString client = QStringLiteral("127.0.0.1:%1").arg(socket.localPort());
        const QString own = QStringLiteral("127.0.0.1:%1").arg(port);
        // Sends a request on the one open connection and returns the body of its answer. Because
        // the socket is shared by the four calls, the client's port stays the same and can be
        // compared throughout. Each call reads its answer to the end before it returns, so no
        // bytes are left over for the next one.
        const auto ask = [&](const QByteArray& path) {
            socket.write("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
            QByteArray answer;
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 5000) {
                const qsizetype end = answer.indexOf("\r\n\r\n");
                const qsizetype at = answer.indexOf("Content-Length: ");
                if (end >= 0 && at >= 0) {
                    // Cuts the digits between the field name and the end of its line.
                    // "Content-Length: " is 16 characters long, so with "Content-Length: 35" the
                    // text from at + 16 up to the next CR is "35".
                    const int length = answer.mid(at + 16, answer.indexOf('\r', at) - at - 16).toInt();
                    // The head ends in a blank line of four bytes, so the body starts at end + 4.
                    // Until that many bytes plus the length have arrived the loop goes on reading,
                    // as an answer may come in several pieces.
                    if (answer.size() >= end + 4 + length) return QString::fromUtf8(answer.mid(end + 4, length));
                }
                if (socket.waitForReadyRead(100)) answer += socket.readAll();
            }
            return QStringLiteral("no answer");
        };
        QCOMPARE(ask("/with"), client + u' ' + own);
        QCOMPARE(ask("/without"), QStringLiteral(":0 :0"));
        QCOMPARE(ask("/quick-without"), QStringLiteral(":0 :0"));
        // No route matches here, so the answer comes from the server itself. The gate still saw
        // the request, which the fourth entry checked below shows, and saw it with the peer filled
        // in, since no route was there to say that it does not want it.
        QVERIFY(ask("/nothing-here").contains(QStringLiteral("Not Found")));
        std::lock_guard lock(seenLock);
        // The order of this list is certain because each request was answered before the next was
        // sent. Only "/with" and the unmatched path show the client's address; the two routes with
        // the flag cleared show an empty address and port 0, in the gate as well as in the
        // handler.
        QCOMPARE(seen, (QStringList{QStringLiteral("route ") + client, QStringLiteral("route :0"), QStringLiteral("route :0"),
                                    QStringLiteral("none ") + client}));
    }

    // A request's body reaches the handler byte for byte, however it was sent: with a
    // length or in chunks, with the head or in later pieces, empty, binary, large, or
    // followed on the same connection by the next request; a body over the limit is
    // refused. The same bodies read from bytes (parseRequest) come out the same.
    void bodiesArriveAsSent_data()
    {
        // Each row is one connection carrying one or more requests. "chunked" chooses how each
        // body is framed, and "pieces" how many writes a whole request is spread over, head
        // included, so that a cut can fall inside the head, a chunk size or the body.
        QTest::addColumn<QList<QByteArray>>("bodies");   // one request each, on one connection
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("pieces");   // the request written in this many parts, with pauses
        QByteArray binary;
        // Holds each byte value once, among them nul, CR and LF, so that a body treated as text or
        // searched for line ends would show as a wrong digest.
        for (int i = 0; i < 256; ++i) binary.append(char(i));
        QByteArray large;
        for (int i = 0; large.size() < 3 * 1024 * 1024 + 7; ++i) large.append(QByteArray::number(i * 7919) + ',');
        QTest::newRow("with its length") << QList<QByteArray>{"{\"a\":1}"} << false << 1;
        QTest::newRow("empty") << QList<QByteArray>{QByteArray()} << false << 1;
        QTest::newRow("binary") << QList<QByteArray>{binary + binary} << false << 1;
        QTest::newRow("in pieces") << QList<QByteArray>{QByteArray(40000, 'x') + "end"} << false << 5;
        QTest::newRow("chunked") << QList<QByteArray>{"chunks " + binary} << true << 1;
        QTest::newRow("chunked in pieces") << QList<QByteArray>{QByteArray(20000, 'y') + binary} << true << 4;
        QTest::newRow("large") << QList<QByteArray>{large} << false << 3;
        QTest::newRow("one after another") << QList<QByteArray>{"first", QByteArray(), binary, "fourth and last"} << false << 1;
        QTest::newRow("chunked one after another") << QList<QByteArray>{"first", "second"} << true << 2;
    }

    void bodiesArriveAsSent()
    {
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(bool, chunked);
        QFETCH(int, pieces);
        http::HttpServer server;
        // 4 MiB lies above the largest body of the table, which is a little over 3 MiB. The same
        // figure is passed to parseRequest further down, so that both ways in are held to one
        // limit.
        server.setBodyLimit(4 * 1024 * 1024);
        std::mutex seenLock;
        QList<QByteArray> seen;
        // The answer is the body's digest, so that a large body need not come back.
        const auto keep = [&](const http::Request& r) {
            std::lock_guard lock(seenLock);
            seen.append(r.body);
            return http::Response::text(200, QCryptographicHash::hash(r.body, QCryptographicHash::Sha256).toHex());
        };
        // The same handler is registered twice, once as an ordinary route and once as a quick one.
        // The requests below alternate between the two, so a row with several bodies covers both
        // kinds of route on one connection.
        server.route("POST", "/keep", keep);
        server.route("POST", "/quick", keep, true);
        QVERIFY(server.start(0, true));
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), *server.port());
        QVERIFY(socket.waitForConnected(5000));
        // Frames a body in the way the row asks for and returns the whole request as bytes. The
        // same bytes go over the socket and into parseRequest, so a difference between the two can
        // only come from the reading side.
        const auto request = [&](const QByteArray& path, const QByteArray& body) {
            QByteArray head = "POST " + path + " HTTP/1.1\r\nHost: h\r\n";
            if (!chunked) return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            QByteArray text = head + "Transfer-Encoding: chunked\r\n\r\n";
            // Cuts the body into chunks of 7001 bytes, each with its size in hex. A body of 20256
            // bytes becomes 7001 (1b59), 7001 and 6254 (186e) bytes. An empty body skips the loop
            // and consists of the closing zero chunk alone.
            for (qsizetype at = 0; at < body.size(); at += 7001) {
                const QByteArray part = body.mid(at, 7001);
                text += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
            }
            return text + "0\r\n\r\n";
        };
        const auto write = [&](const QByteArray& text) {
            // The added 1 keeps the step above zero and the number of writes at or below "pieces".
            // A text of 10 bytes in 5 pieces gives a step of 3 and four writes, of 3, 3, 3 and 1
            // bytes.
            const qsizetype step = text.size() / pieces + 1;
            for (qsizetype at = 0; at < text.size(); at += step) {
                socket.write(text.mid(at, step));
                QVERIFY(socket.waitForBytesWritten(5000));
                // The pause gives the server time to read one part before the next is sent.
                // Without it the parts could merge on the way and the row would test a single
                // read.
                if (pieces > 1) QThread::msleep(30);
            }
        };
        // The requests are written without waiting for any answer in between, the even ones to
        // "/keep" and the odd ones to "/quick". The server thus has later requests waiting on the
        // connection while it still handles earlier ones.
        for (qsizetype i = 0; i < bodies.size(); ++i) write(request(i % 2 ? "/quick" : "/keep", bodies.at(i)));
        // The answers, each the digest of what the handler got.
        QByteArray answers;
        QList<QByteArray> digests;
        for (const QByteArray& body : bodies) digests.append(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        // Done when there are as many good status lines as requests and every body's digest is
        // among the bytes read. The count alone could be reached before the last answer's body has
        // arrived, and the digests alone would not notice a body of the table answered too few
        // times.
        const auto allAnswered = [&] {
            return answers.count("HTTP/1.1 200") == bodies.size()
                && std::all_of(digests.cbegin(), digests.cend(), [&](const QByteArray& d) { return answers.contains(d); });
        };
        QElapsedTimer timer;
        timer.start();
        while (!allAnswered() && timer.elapsed() < 10000) {
            if (socket.waitForReadyRead(100)) answers += socket.readAll();
        }
        // The message shows the start of what did arrive, so a refusal by the server can be told
        // from silence.
        QVERIFY2(allAnswered(), answers.left(300));
        {
            std::lock_guard lock(seenLock);
            // In any order: a quick route's handler may run before a pooled one's.
            QList<QByteArray> sent = bodies;
            // Both lists are sorted because the bodies of a row need not be handled in the order
            // sent; comparing the sorted lists still notices a body that is lost, doubled or
            // altered.
            std::sort(sent.begin(), sent.end());
            std::sort(seen.begin(), seen.end());
            QVERIFY(seen == sent);
        }
        for (const QByteArray& body : bodies) {
            // The request is framed again as the row asks, so the chunked rows also test the
            // joining of chunks in parseRequest, and the expected body is the one before framing.
            const auto parsed = http::parseRequest(request("/keep", body), 4 * 1024 * 1024);
            QVERIFY(parsed);
            QVERIFY(parsed->body == body);
        }
        // Over the limit: refused, whether its length says so or its chunks add up to it.
        QVERIFY(!http::parseRequest(request("/keep", QByteArray(4 * 1024 * 1024 + 1, 'z')), 4 * 1024 * 1024));
    }

    void batchDecoding_data()
    {
        // The numbers in "error" are compared with the value of DecodeError: the rows use 0 for a
        // body that is no JSON object, 1 for payloads that are missing or no list, and 2 for a
        // version that is not accepted. Reordering that enumeration would break these rows.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");   // -1: decodes
        QTest::addColumn<int>("payloads");
        QTest::newRow("empty payloads") << QByteArray("{\"payloads\":[]}") << -1 << 0;
        QTest::newRow("version null") << QByteArray("{\"version\":null,\"payloads\":[\"a\"]}") << -1 << 1;
        // The version is judged by its whole part: 1.5 counts as 1 and decodes, while 0.5 further
        // down counts as 0 and is refused. A null version is treated like one that is missing.
        QTest::newRow("version 1.5") << QByteArray("{\"version\":1.5,\"payloads\":[]}") << -1 << 0;
        QTest::newRow("version text") << QByteArray("{\"version\":\"1\",\"payloads\":[]}") << 2 << 0;
        QTest::newRow("version true") << QByteArray("{\"version\":true,\"payloads\":[]}") << 2 << 0;
        QTest::newRow("version 2") << QByteArray("{\"version\":2,\"payloads\":[]}") << 2 << 0;
        QTest::newRow("version 0.5") << QByteArray("{\"version\":0.5,\"payloads\":[]}") << 2 << 0;
        // Both things are wrong here, the version and the missing payloads. The expected 2 fixes
        // the order of the checks: a client of a newer version is told about the version and not
        // about a member that version may have renamed.
        QTest::newRow("version before payloads") << QByteArray("{\"version\":3}") << 2 << 0;
        QTest::newRow("array") << QByteArray("[]") << 0 << 0;
        QTest::newRow("string") << QByteArray("\"x\"") << 0 << 0;
        QTest::newRow("empty body") << QByteArray() << 0 << 0;
        QTest::newRow("payloads object") << QByteArray("{\"payloads\":{}}") << 1 << 0;
        QTest::newRow("payloads string") << QByteArray("{\"payloads\":\"a\"}") << 1 << 0;
        QTest::newRow("no payloads") << QByteArray("{}") << 1 << 0;
        // Elements that are not strings are passed over without failing the batch: of the five
        // elements "a", 1, {}, null and "b", two payloads remain.
        QTest::newRow("mixed elements") << QByteArray("{\"payloads\":[\"a\",1,{},null,\"b\"]}") << -1 << 2;
    }

    void batchDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(int, payloads);
        const auto r = DumpPayloadBatch::decode(body);
        if (error < 0) {
            QVERIFY(r.has_value());
            QCOMPARE(r->payloads.size(), payloads);
            // The decoded batch says version 1 whatever the body spelled, be it nothing, null or
            // 1.5, so code behind the decoder meets a single value.
            QCOMPARE(r->version, 1);
        } else {
            QVERIFY(!r.has_value());
            QCOMPARE(int(r.error()), error);
        }
    }

    // decode reads with simdjson and falls back to Qt's reader for what simdjson refuses;
    // both must give the same batch or the same error for every body.
    void fastReaderAgreesWithQtReader_data() { addBodies(true); }

private:
    // The bodies both readers are compared on. A byte order mark opens a document, never an
    // element within one, so the list reader's rows leave that body out.
    static void addBodies(bool withByteOrderMark)
    {
        QTest::addColumn<QByteArray>("body");
        // A payload is JSON inside a JSON string, which is why the quotes are escaped twice, and
        // once more for C++. Decoding the batch gives the text
        // {"payload_type":"dump","data":{"v":"a\"b"}}, and reading that text gives a"b for v. A
        // reader that unescapes one level too many or too few breaks on it.
        const QByteArray payload = "\"{\\\"payload_type\\\":\\\"dump\\\",\\\"data\\\":{\\\"v\\\":\\\"a\\\\\\\"b\\\"}}\"";
        QTest::newRow("loader batch") << QByteArray("{\"version\":1,\"request_id\":\"r1\",\"payloads\":[" + payload + "],\"request\":{\"sapi\":\"fpm-fcgi\",\"kind\":\"web\",\"final\":true,\"chunk\":1,\"pid\":42,\"duration_ms\":1.25,\"status\":200,\"route\":{\"uri\":\"/a\",\"name\":\"n\"},\"memory_peak\":2097152,\"xdebug\":false}}");
        QTest::newRow("escapes and unicode") << QByteArray("{\"request_id\":\"\\u00e9\\ud83d\\ude00\\n\\t\\/\",\"payloads\":[\"\\u00fc\\\\\\\"x\\\"\",\"ü 😀\"]}");
        QTest::newRow("whitespace around") << QByteArray(" \n{ \"payloads\" : [ \"a\" ] }\r\n ");
        QTest::newRow("trailing garbage") << QByteArray("{\"payloads\":[]} x");
        QTest::newRow("two documents") << QByteArray("{\"payloads\":[]}{\"payloads\":[]}");
        // From here on several rows repeat a key at different levels. JSON leaves the meaning
        // open, so a reader that stops at the first match and one that builds the whole object can
        // differ; the test demands only that the readers agree.
        QTest::newRow("duplicate payloads key") << QByteArray("{\"payloads\":[\"a\"],\"payloads\":[\"b\",\"c\"]}");
        QTest::newRow("duplicate request_id") << QByteArray("{\"request_id\":\"a\",\"payloads\":[],\"request_id\":\"b\"}");
        QTest::newRow("duplicate version") << QByteArray("{\"version\":1,\"version\":5,\"payloads\":[]}");
        QTest::newRow("duplicate request") << QByteArray("{\"request\":{\"kind\":\"web\"},\"payloads\":[],\"request\":{\"kind\":\"job\"}}");
        QTest::newRow("duplicate key in request") << QByteArray("{\"payloads\":[],\"request\":{\"status\":200,\"status\":404}}");
        // 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit integer
        // holds. A reader with fixed integer types has to fall back or refuse, whereas one that
        // turns to doubles still gets a number.
        QTest::newRow("version as huge integer") << QByteArray("{\"version\":18446744073709551616,\"payloads\":[]}");
        QTest::newRow("version 1e400") << QByteArray("{\"version\":1e400,\"payloads\":[]}");
        QTest::newRow("version 1.0000000000000000001") << QByteArray("{\"version\":1.0000000000000000001,\"payloads\":[]}");
        QTest::newRow("version -0") << QByteArray("{\"version\":-0,\"payloads\":[]}");
        QTest::newRow("version 1E0") << QByteArray("{\"version\":1E0,\"payloads\":[]}");
        // Numbers just past a range: 9223372036854775808 is one above the largest qint64, the
        // 30-digit figure is far beyond any integer type, and 0.1e-320 is so small that a double
        // holds it only with reduced precision.
        QTest::newRow("big numbers in request") << QByteArray("{\"payloads\":[],\"request\":{\"pid\":9223372036854775808,\"memory_peak\":123456789012345678901234567890,\"duration_ms\":0.1e-320,\"chunk\":-3}}");
        QTest::newRow("lone surrogate") << QByteArray("{\"payloads\":[\"\\ud800\"]}");
        QTest::newRow("invalid UTF-8 in a payload") << QByteArray("{\"payloads\":[\"\xff\xfe\"]}");
        QTest::newRow("overlong UTF-8") << QByteArray("{\"payloads\":[\"\xc0\xaf\"]}");
        QTest::newRow("control character in a string") << QByteArray("{\"payloads\":[\"a\x01\"]}");
        QTest::newRow("nul in a string") << QByteArray("{\"payloads\":[\"a\\u0000b\"]}");
        if (withByteOrderMark)
            QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{\"payloads\":[]}");
        // The nesting sits in a member the batch does look at, while the row after it puts 500
        // levels into a member that is not used. Whether the depth is accepted must come out the
        // same in both readers, also where the value itself is thrown away.
        QTest::newRow("deep nesting in request") << QByteArray("{\"payloads\":[],\"request\":" + QByteArray(2000, '[') + QByteArray(2000, ']') + "}");
        QTest::newRow("nesting of 500") << QByteArray("{\"payloads\":[],\"x\":" + QByteArray(500, '[') + QByteArray(500, ']') + "}");
        QTest::newRow("job envelope") << QByteArray("{\"payloads\":[],\"request\":{\"kind\":\"job\",\"sapi\":\"cli\",\"pid\":7,\"handled_ms\":3.5,\"memory_limit\":-1,\"command\":\"queue:work\",\"job\":{\"class\":\"App\\\\Jobs\\\\Mail\",\"uuid\":\"u-1\",\"connection\":\"redis\",\"queue\":\"default\",\"attempt\":2,\"status\":\"failed\",\"exception\":{\"class\":\"RuntimeException\",\"message\":\"b\\u00f6om\"}}}}");
        // Each envelope member is present with a type it should not have, or with a number at the
        // edge, such as chunk 1.5 or a memory_peak of 9e18. What matters is that both readers drop
        // and keep the same ones, so that a batch's meaning does not depend on which reader took
        // it.
        QTest::newRow("envelope fields of other types") << QByteArray("{\"payloads\":[],\"request\":{\"sapi\":1,\"kind\":null,\"final\":\"true\",\"chunk\":1.5,\"pid\":\"42\",\"site_path\":[\"/a\"],\"status\":true,\"duration_ms\":\"1\",\"route\":\"/a\",\"memory_peak\":9e18,\"memory_limit\":-9e18,\"xdebug\":0,\"job\":[],\"command\":{}}}");
        QTest::newRow("route and job with fields of other types") << QByteArray("{\"payloads\":[],\"request\":{\"route\":{\"uri\":1,\"name\":null,\"action\":[]},\"job\":{\"class\":false,\"attempt\":\"2\",\"exception\":\"x\"}}}");
        QTest::newRow("duplicate keys in route and job") << QByteArray("{\"payloads\":[],\"request\":{\"route\":{\"name\":\"a\",\"name\":\"b\"},\"route\":{\"uri\":\"/c\"},\"job\":{\"attempt\":1,\"attempt\":\"x\",\"exception\":{\"class\":\"A\",\"class\":\"B\"}}}}");
        // The extremes of the integer types: 9223372036854775807 and -9223372036854775808 bound
        // qint64, and 18446744073709551615 is the largest unsigned 64-bit value. With 1e2 and -0
        // the row also has whole numbers that are not spelled as plain ones.
        QTest::newRow("large integers in request") << QByteArray("{\"payloads\":[],\"request\":{\"pid\":9223372036854775807,\"chunk\":-9223372036854775808,\"status\":18446744073709551615,\"memory_peak\":8999999999999999999,\"memory_limit\":1e2,\"handled_ms\":-0,\"duration_ms\":1e308}}");
        QTest::newRow("payloads null") << QByteArray("{\"payloads\":null}");
        QTest::newRow("request not an object") << QByteArray("{\"payloads\":[],\"request\":[1]}");
        QTest::newRow("single quotes") << QByteArray("{'payloads':[]}");
        QTest::newRow("trailing comma") << QByteArray("{\"payloads\":[\"a\",]}");
        QTest::newRow("NaN") << QByteArray("{\"version\":NaN,\"payloads\":[]}");
        // The lambda is called on the spot to build one body with 300 payloads, {"n":0} to
        // {"n":299}, each as an escaped string. It gives the readers a list long enough that
        // storage sized for a few payloads has to grow.
        QTest::newRow("many payloads") << [] {
            QByteArray b = "{\"payloads\":[";
            for (int i = 0; i < 300; ++i) b += (i ? "," : "") + QByteArray("\"{\\\"n\\\":") + QByteArray::number(i) + "}\"";
            return b + "]}";
        }();
    }

private slots:
    void fastReaderAgreesWithQtReader()
    {
        QFETCH(QByteArray, body);
        const auto fast = DumpPayloadBatch::decode(body);
        const auto reference = DumpPayloadBatch::decodeWithQt(body);
        // Compared first, since everything below takes the content or the error out of both
        // results and would read the wrong side of one if only the other had decoded.
        QCOMPARE(fast.has_value(), reference.has_value());
        if (fast) {
            QCOMPARE(fast->requestID, reference->requestID);
            QCOMPARE(fast->payloads, reference->payloads);
            QCOMPARE(fast->request.has_value(), reference->request.has_value());
            // The comparison of the whole batch covers what the checks above do not name, such as
            // the members of the envelope. The single checks come first because they tell in their
            // failure message which part differs.
            QVERIFY(*fast == *reference);
        } else {
            QCOMPARE(int(fast.error()), int(reference.error()));
        }
        // The intake's reader, which keeps each payload as UTF-8, means the same.
        const auto utf8 = DumpPayloadBatchUtf8::decode(body);
        QCOMPARE(utf8.has_value(), reference.has_value());
        if (utf8) {
            QCOMPARE(utf8->requestID, reference->requestID);
            // Checked before the loop, which walks the UTF-8 list and uses the same index in the
            // reference.
            QCOMPARE(utf8->payloads.size(), reference->payloads.size());
            for (qsizetype i = 0; i < utf8->payloads.size(); ++i)
                QCOMPARE(utf8->payloads.at(i), reference->payloads.at(i).toUtf8());
            QVERIFY(utf8->request == reference->request);
            QCOMPARE(utf8->version, reference->version);
        } else {
            QCOMPARE(int(utf8.error()), int(reference.error()));
        }
    }

    // A list of batches reads each element as decode reads a body of its own: a loader's
    // batch followed by each body of the table gives the two batches, or that body's error.
    void listReadsEachBatchAsDecode_data() { addBodies(false); }

    void listReadsEachBatchAsDecode()
    {
        QFETCH(QByteArray, body);
        // A good batch placed ahead of the body under test. Its fields are checked again at the
        // end, so the table also shows that what follows a batch in the list does not disturb it,
        // whatever is repeated or escaped there.
        const QByteArray first = "{\"request_id\":\"first\",\"payloads\":[\"p\"],\"request\":{\"kind\":\"web\"}}";
        const auto alone = DumpPayloadBatchUtf8::decode(body);
        // The body goes into the list as raw text, without any wrapping. Garbage after a document
        // therefore breaks the list just as it breaks the body alone, and one bad element makes
        // the whole list fail instead of being skipped.
        const auto list = DumpPayloadBatchUtf8::decodeList("[" + first + "," + body + "]");
        QCOMPARE(list.has_value(), alone.has_value());
        if (!list) {
            // The list has to report the very error its second element gives alone: a body without
            // payloads must not turn into a general complaint about invalid JSON on the way.
            QCOMPARE(int(list.error()), int(alone.error()));
            return;
        }
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->at(0).requestID, QStringLiteral("first"));
        QCOMPARE(list->at(0).payloads, QList<QByteArray>{"p"});
        QVERIFY(list->at(0).request && list->at(0).request->kind == QStringLiteral("web"));
        QCOMPARE(list->at(1).requestID, alone->requestID);
        QCOMPARE(list->at(1).payloads, alone->payloads);
        QVERIFY(list->at(1).request == alone->request);
    }

    void listShapes_data()
    {
        // The other list tests deal with what the elements mean, these rows with the outer form:
        // an empty list is good and gives no batches, while a bare object, an element that is no
        // object, a list within the list and an unclosed list are refused.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("batches");   // -1: refused as invalid JSON
        QTest::newRow("empty list") << QByteArray("[]") << 0;
        QTest::newRow("whitespace around") << QByteArray(" [ {\"payloads\":[]} ]\n") << 1;
        QTest::newRow("an object") << QByteArray("{\"payloads\":[]}") << -1;
        QTest::newRow("a number in the list") << QByteArray("[{\"payloads\":[]},1]") << -1;
        QTest::newRow("nested list") << QByteArray("[[{\"payloads\":[]}]]") << -1;
        QTest::newRow("unclosed") << QByteArray("[{\"payloads\":[]}") << -1;
        // Read by Qt's reader: simdjson refuses the integer beyond 64 bits.
        QTest::newRow("huge integer") << QByteArray("[{\"payloads\":[\"a\"]},{\"payloads\":[],\"x\":18446744073709551616}]") << 2;
    }

    void listShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, batches);
        const auto list = DumpPayloadBatchUtf8::decodeList(body);
        if (batches < 0) {
            QVERIFY(!list);
            // A list of the wrong shape counts as invalid JSON even where its text is well-formed,
            // as in the rows for the bare object and for the number among the batches.
            QCOMPARE(int(list.error()), int(DumpPayloadBatch::DecodeError::invalidJSON));
        } else {
            QVERIFY(list);
            QCOMPARE(list->size(), batches);
        }
    }

    // The intake reads each dump and prepares its filing in one step (writing "id" into the
    // text where it can); for every text that must give exactly what Qt's reader followed by
    // prepareFiling gives. Each row that opens on a member runs a second time as a dump the
    // store keeps (with a "site_path" put first).
    void parseForFilingMatchesReadThenPrepare_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Turns one text into up to four rows. A text that opens on a member, say {"a":1}, also
        // runs as {"site_path":"/srv/a","a":1}, as a dump and as a statement with the text for its
        // data; others, such as "{}" or "[1]", run once. The new members go in front, so a member
        // of the same name in the text comes later: "site path empty" then holds two site paths,
        // the second of them empty. A malformed text stays malformed in each form.
        const auto add = [](const QString& name, const QByteArray& text) {
            QTest::newRow(qPrintable(name)) << text;
            if (text.startsWith("{\"")) {
                QTest::newRow(qPrintable(name + QLatin1String(" (kept)"))) << QByteArray("{\"site_path\":\"/srv/a\"," + text.mid(1));
                // And as a dump the intake may keep as its text (see readForIntake).
                QTest::newRow(qPrintable(name + QLatin1String(" (kept dump)")))
                    << QByteArray("{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"request_id\":\"r\"," + text.mid(1));
                // And as a statement, whose "data" members the intake reads off the text.
                QTest::newRow(qPrintable(name + QLatin1String(" (kept statement)")))
                    << QByteArray("{\"payload_type\":\"executed_query\",\"site_path\":\"/srv/a\",\"data\":" + text + ","
                                  + text.mid(1));
            }
        };
        // Takes the name as a literal for the fixed rows; rows whose names are put together in
        // loops or from file names call add directly.
        const auto row = [&](const char* name, const QByteArray& text) { add(QLatin1String(name), text); };
        row("kept without id", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/shop\",\"request_id\":\"r1\"}");
        row("kept with its own id", "{\"id\":\"x\",\"site_path\":\"/srv/shop\"}");
        row("kept with its own id last", "{\"site_path\":\"/srv/shop\",\"z\":1,\"id\":7}");
        row("kept with an escaped id", "{\"site_path\":\"/srv/shop\",\"\\u0069d\":\"own\"}");
        // The opposite case: an "id" further inside belongs to the data. It must stay untouched,
        // and the dump must still get one of its own. The next row has the word inside a
        // statement's text, for the same reason.
        row("kept with an id nested", "{\"site_path\":\"/srv/shop\",\"data\":{\"id\":3}}");
        row("id as a value", "{\"site_path\":\"/srv/shop\",\"sql\":\"select \\\"id\\\" from t\"}");
        row("site path not a string", "{\"site_path\":1,\"a\":2}");
        row("site path empty", "{\"site_path\":\"\",\"a\":2}");
        row("not kept with its own id", "{\"id\":\"x\",\"a\":1}");
        row("not kept with an escaped id", "{\"\\u0069d\":\"x\"}");
        row("not kept with an empty id of its own", "{\"a\":1,\"id\":\"\"}");
        row("not kept with an empty escaped id", "{\"\\u0069d\":\"\",\"b\":[]}");
        row("not kept with an empty id and another escape", "{\"id\":\"\",\"s\":\"\\u00e9\"}");
        row("kept with an empty id of its own", "{\"id\":\"\",\"site_path\":\"/srv/shop\"}");
        row("kept with a null id", "{\"site_path\":\"/srv/shop\",\"id\":null}");
        row("not kept with a null id", "{\"id\":null}");
        row("only an id", "{\"id\":\"\"}");
        row("space after the brace", "{ \"site_path\":\"/srv/shop\"}");
        // The keys are chosen to sort closely around "id". Qt keeps an object's members sorted, so
        // with the id added the order is a, i, ia, id, ie, site_path, zz and idIndex is 3. An
        // index counted by the place in the text would point at another member.
        row("keys before and after id", "{\"site_path\":\"/srv/shop\",\"a\":1,\"ia\":2,\"ie\":3,\"i\":4,\"zz\":5}");
        row("dump", "{\"payload_type\":\"dump\",\"data\":{\"html\":\"<b>x</b>\",\"nested\":{\"a\":[1,2.5,\"x\",null,true,false,{}]}},\"site_path\":\"/srv/a\"}");
        row("member order", "{\"b\":1,\"a\":2,\"c\":{\"z\":1,\"y\":2},\"\":3}");
        row("empty object", "{}");
        row("empty containers", "{\"a\":{},\"b\":[],\"c\":[[],{}]}");
        row("whitespace around", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n ");
        // Each spelling runs as a member and as a list element: integers at both ends of the
        // 64-bit range and one past them, doubles near the largest and the smallest, zeros with a
        // sign, and forms that JSON forbids, such as 01, +1 and 1. with nothing behind the point.
        // For those the reference gives no object and the reading under test must give none
        // either.
        for (const char* number : {"0", "1", "-1", "-0", "1.0", "-1.0", "1e3", "1E+2", "2.5", "-2.5e-3", "0.1", "1e-5",
                                   "9007199254740993", "9223372036854775807", "-9223372036854775808",
                                   "9223372036854775808", "-9223372036854775809", "18446744073709551615",
                                   "18446744073709551616", "123456789012345678901234567890", "1e308", "1.7976931348623157e308",
                                   "1e309", "1e400", "-1e400", "1e-400", "4.9e-324", "2.2250738585072014e-308", "1.5e-310",
                                   "0.0", "-0.0", "0e10", "-0e-5", "1.0000000000000000001", "0.30000000000000004",
                                   "01", "+1", ".5", "1.", "-", "1e", "0x10", "NaN", "Infinity", "-Infinity",
                                   // Runs of zeros: one that underflows (Qt's reader refuses it),
                                   // one that does not, and long integers.
                                   "0.$400$1", "0.$33$1", "-0.$31$1", "1$250$", "1$31$"}) {
            // "$n$" stands for n zeros.
            QByteArray spelled(number);
            // Expands the short form one run at a time until no '$' is left. In "0.$33$1" the
            // first '$' is at 2 and the second at 5, so the four characters "$33$" are replaced by
            // 33 zeros and the spelling ends in the 1.
            for (qsizetype at = spelled.indexOf('$'); at >= 0; at = spelled.indexOf('$')) {
                const qsizetype end = spelled.indexOf('$', at + 1);
                spelled.replace(at, end - at + 1, QByteArray(spelled.mid(at + 1, end - at - 1).toInt(), '0'));
            }
            const QByteArray& n = spelled;
            const QByteArray text = "{\"n\":" + n + ",\"in\":[" + n + "]}";
            add(QStringLiteral("number %1").arg(QLatin1String(number)), text);
            // As a statement's time and bindings, which the intake reads off the text.
            QTest::newRow(qPrintable(QStringLiteral("number %1 (statement)").arg(QLatin1String(number))))
                << QByteArray("{\"payload_type\":\"executed_query\",\"site_path\":\"/srv/a\",\"data\":{\"time\":" + n
                              + ",\"bindings\":[" + n + ",{\"k\":" + n + "}]}}");
        }
        row("plain integers", "{\"a\":1,\"b\":-42,\"c\":9223372036854775807}");
        row("plain doubles", "{\"a\":1.5,\"b\":-2e-3,\"c\":1e300}");
        row("escapes", "{\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20ac\"}");
        row("surrogate pair", "{\"s\":\"\\ud83d\\ude00\"}");
        row("raw multibyte UTF-8", "{\"s\":\"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80\",\"\xc3\xa9\":1}");
        row("escaped key", "{\"a\\\"b\":1,\"\\u00e9\":2,\"\\u0041\":3}");
        row("nul in strings", "{\"a\\u0000\":\"x\\u0000y\"}");
        row("raw DEL", "{\"s\":\"\x7f\"}");
        row("lone high surrogate", "{\"s\":\"\\ud800\"}");
        row("lone low surrogate", "{\"s\":\"\\udc00x\"}");
        row("reversed surrogates", "{\"s\":\"\\ude00\\ud83d\"}");
        row("high surrogate then letter", "{\"s\":\"\\ud83dA\"}");
        row("bad escape", "{\"s\":\"\\x\"}");
        row("short unicode escape", "{\"s\":\"\\u12\"}");
        row("invalid UTF-8", "{\"s\":\"\xff\xfe\"}");
        row("invalid UTF-8 in a key", "{\"\xff\":1}");
        row("overlong UTF-8", "{\"s\":\"\xc0\xaf\"}");
        row("encoded surrogate", "{\"s\":\"\xed\xa0\x80\"}");
        row("truncated UTF-8", "{\"s\":\"\xe2\x82\"}");
        row("raw control character", "{\"s\":\"a\x01\"}");
        row("raw newline in a string", "{\"s\":\"a\nb\"}");
        row("raw tab in a string", "{\"s\":\"a\tb\"}");
        row("duplicate keys", "{\"a\":1,\"b\":2,\"a\":3}");
        row("duplicate keys of other types", "{\"a\":{\"x\":1},\"a\":[2],\"a\":\"s\"}");
        row("duplicate keys nested", "{\"o\":{\"k\":1,\"k\":{\"k\":2,\"k\":3}}}");
        row("byte order mark", "\xef\xbb\xbf{\"a\":1}");
        row("top level array", "[1]");
        row("top level string", "\"x\"");
        row("top level number", "1");
        row("top level null", "null");
        row("empty text", "");
        row("whitespace only", " \n");
        row("trailing comma", "{\"a\":1,}");
        row("trailing comma in array", "{\"a\":[1,]}");
        row("missing value", "{\"a\":}");
        row("missing colon", "{\"a\" 1}");
        row("single quotes", "{'a':1}");
        row("unquoted key", "{a:1}");
        row("trailing garbage", "{\"a\":1} x");
        row("two objects", "{}{}");
        row("unterminated", "{\"a\":[1,2");
        row("unterminated string", "{\"a\":\"x");
        // The length 8 is given because the text ends in a nul: {"a":1} has seven bytes and the
        // nul is the eighth. Without the length the constructor would stop at the nul and the row
        // would be an ordinary valid object.
        row("nul byte after the object", QByteArray("{\"a\":1}\0", 8));
        row("literal case", "{\"a\":True}");
        row("comment", "{/*x*/\"a\":1}");
        // Depths on both sides of several round numbers, so that an off-by-one in any reader's own
        // nesting limit shows. For a given depth both texts nest that many levels inside the outer
        // object, which is why the closing braces of the second number depth + 1.
        for (const int depth : {50, 198, 199, 200, 201, 202, 500, 1023, 1024, 1025, 2000}) {
            const QByteArray arrays = "{\"a\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
            add(QStringLiteral("arrays %1 deep").arg(depth), arrays);
            QByteArray objects = "{\"a\":";
            for (int i = 0; i < depth; ++i) objects += "{\"a\":";
            objects += "1" + QByteArray(depth + 1, '}');
            add(QStringLiteral("objects %1 deep").arg(depth), objects);
        }
        // The rows from here on aim at the members the intake reads off a dump's text: type, site
        // path, request id, date and the "dd" inside data. They vary whether a member has the
        // expected type, where it stands and whether a later one of the same name replaces it.
        row("dump with dd", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"date\":\"2026-01-02 03:04:05\",\"data\":{\"dd\":true,\"x\":[1]}}");
        row("dump with dd false", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"data\":{\"dd\":false}}");
        row("dump with dd not a Boolean", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"data\":{\"dd\":1}}");
        row("dump with dd twice", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"data\":{\"dd\":true,\"dd\":false}}");
        row("dump with data twice", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"data\":{\"dd\":false},\"data\":{\"dd\":true}}");
        row("dump with a date not a text", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"date\":12}");
        // With a repeated type the last one counts, so this text is a log although it opens like a
        // dump; the next row is the reverse. Deciding on the first type met would get both wrong.
        row("dump type twice", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"payload_type\":\"log\"}");
        row("dump type last", "{\"payload_type\":\"log\",\"site_path\":\"/srv/a\",\"payload_type\":\"dump\"}");
        row("dump type in capitals", "{\"payload_type\":\"DUMP\",\"site_path\":\"/srv/a\"}");
        row("dump site path twice", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"site_path\":\"/srv/b\"}");
        row("dump site path then empty", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"site_path\":\" \"}");
        row("dump without site path", "{\"payload_type\":\"dump\",\"data\":{}}");
        row("dump with escaped site path", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/\\u00e9t\\u00e9\",\"request_id\":\"\\u0041\"}");
        row("dump with escaped key", "{\"payload_type\":\"dump\",\"site_\\u0070ath\":\"/srv/a\"}");
        row("dump request id not a text", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"request_id\":5}");
        row("dump with a long digit run", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":" + QByteArray(250, '7') + "}");
        row("dump with a long fraction", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":0." + QByteArray(400, '0') + "1}");
        row("dump with a long zero fraction", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":0." + QByteArray(400, '0') + "}");
        row("dump with a long fraction and a short exponent", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":0." + QByteArray(250, '0') + "1e-80}");
        row("dump with a long float", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":" + QByteArray(250, '7') + ".5}");
        row("dump with a long float beyond the largest", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":" + QByteArray(320, '9') + ".5}");
        // The largest double is about 1.7976931348623157e308. The first number is a little above
        // it but rounds back to it, and the second is far enough away to overflow. A check on the
        // exponent or on the number of digits cannot tell the two apart.
        row("dump with the largest double spelt long", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":1.7976931348623158e308,\"m\":1.7976931348623159e308}");
        row("dump with a positive exponent", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":1e300,\"m\":2E+307,\"k\":1e309}");
        // 4.9e-324 stands for the smallest double above zero. 2.4e-324 is less than half of that,
        // so it rounds to zero although its digits are not zero.
        row("dump with the smallest double", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":4.9e-324,\"m\":2.4e-324}");
        row("dump with an underflow", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"n\":1e-400}");
        row("dump with a small exponent in a text", "{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"s\":\"1e-400\"}");
        row("request table", "{\"payload_type\":\"table\",\"payload_name\":\"Request\",\"data\":{\"Method\":\"GET\",\"URI\":\"/\",\"Status\":200,\"Duration\":2.5},\"site_path\":\"/srv/a\",\"request_id\":\"r1\",\"location\":\"\",\"date\":\"2026-01-02T03:04:05Z\"}");
        row("request table with dd in its data", "{\"payload_type\":\"table\",\"payload_name\":\"Request\",\"site_path\":\"/srv/a\",\"data\":{\"dd\":true}}");
        row("request table named twice", "{\"payload_type\":\"table\",\"payload_name\":\"Request\",\"site_path\":\"/srv/a\",\"payload_name\":\"Response\"}");
        row("request table named last", "{\"payload_type\":\"table\",\"payload_name\":\"Job\",\"site_path\":\"/srv/a\",\"payload_name\":\"Request\"}");
        row("request table name in lower case", "{\"payload_type\":\"table\",\"payload_name\":\"request\",\"site_path\":\"/srv/a\"}");
        row("request table name not a text", "{\"payload_type\":\"table\",\"payload_name\":1,\"site_path\":\"/srv/a\"}");
        row("response table", "{\"payload_type\":\"table\",\"payload_name\":\"Response\",\"site_path\":\"/srv/a\",\"data\":{\"Duration\":3}}");
        row("request table without site path", "{\"payload_type\":\"table\",\"payload_name\":\"Request\",\"data\":{}}");
        row("request name on a log", "{\"payload_type\":\"log\",\"payload_name\":\"Request\",\"site_path\":\"/srv/a\"}");
        // 7919 has no factor in common with 500, so i * 7919 % 500 takes each value from 0 to 499
        // once. The keys start k0, k419, k338, which gives 500 distinct members far out of sorted
        // order and tests that they are sorted in and that idIndex is still right.
        row("many members", [] {
            QByteArray b = "{";
            for (int i = 0; i < 500; ++i) b += (i ? "," : "") + QByteArray("\"k") + QByteArray::number((i * 7919) % 500) + "\":" + QByteArray::number(i);
            return b + "}";
        }());

        // Every payload of the recorded traces and of the batch corpus, and each corpus body
        // read as a payload of its own.
        const QString source = qEnvironmentVariable("ZENK_SOURCE_DIR");
        // The recorded files are found through this variable, so the table cannot be built without
        // it. Stopping here is better than a test that passes on the hand-written rows alone.
        QVERIFY(!source.isEmpty());
        int fixtures = 0;
        for (const QString& folder : {QStringLiteral("/tests/insights/fixtures/traces"), QStringLiteral("/fuzz/corpus/batch")}) {
            QDirIterator it(source + folder, QDir::Files);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray body = file.readAll();
                const QString name = QFileInfo(file).fileName();
                // The whole file is one row, read as if it were a single payload, and the payloads
                // inside it follow as rows of their own. A file that does not decode as a batch
                // gives just the first kind.
                add(name, body);
                const auto batch = DumpPayloadBatch::decodeWithQt(body);
                if (!batch) continue;
                for (qsizetype i = 0; i < batch->payloads.size(); ++i)
                    add(name + u'#' + QString::number(i), batch->payloads.at(i).toUtf8());
                ++fixtures;
            }
        }
        // Counts the files that decoded as batches. An emptied or moved folder would otherwise
        // remove those rows without any test failing.
        QVERIFY(fixtures > 4);
    }

    void parseForFilingMatchesReadThenPrepare()
    {
        QFETCH(QByteArray, text);
        QJsonParseError error;
        QJsonDocument doc = QJsonDocument::fromJson(text, &error);
        std::optional<QJsonObject> reference;
        DevtoolsDumpStore::Filing filing;
        // The reference takes valid objects only. A list, a lone value or a broken text leaves it
        // empty with an untouched filing, and the checks below then demand the same of the quick
        // reading.
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            reference = doc.object();
            // Lets go of the document, so that the object is the only holder of its data when
            // prepareFiling changes it in place on the next line. prepareFiling adds the empty
            // "id" member for a dump with a site; the comparison further down therefore covers
            // that member too.
            doc = QJsonDocument();
            filing = DevtoolsDumpStore::prepareFiling(*reference);
        }
        const DevtoolsDumpStore::ParsedDump parsed = DevtoolsDumpStore::parseForFiling(text);
        QCOMPARE(parsed.object.has_value(), reference.has_value());
        QString where;
        // sameJson is used in place of operator== because it also tells an integer from a double
        // and a minus zero from a zero, and because it names the place of the first difference.
        if (reference) QVERIFY2(sameJson(*parsed.object, *reference, where), qPrintable(where));
        QCOMPARE(parsed.filing.sitePath, filing.sitePath);
        QCOMPARE(parsed.filing.requestID, filing.requestID);
        QCOMPARE(parsed.filing.idIndex, filing.idIndex);
        if (parsed.filing.idIndex >= 0)
            QCOMPARE((parsed.object->begin() + parsed.filing.idIndex).key(), QStringLiteral("id"));
    }

    // A post's payloads are read with one memo: each must come out as it does read alone,
    // whichever of site, request and date repeat, change or are missing from one to the next.
    void readForIntakeWithAMemoReadsEachPayloadAsAlone()
    {
        // Builds one payload. A null pointer leaves the member out and an empty string puts it in
        // empty, two cases the memo must keep apart from a repeated value. The type is compared
        // through QByteArray, which looks at the characters and not at the pointers.
        auto dump = [](const char* site, const char* request, const char* date, const char* type = "dump") {
            QJsonObject o{{"payload_type", type}, {"payload_name", type == QByteArray("table") ? "Request" : "dump"},
                          {"data", QJsonObject{{"dd", false}}}};
            if (site) o.insert("site_path", site);
            if (request) o.insert("request_id", request);
            if (date) o.insert("date", date);
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        // The order of this list is the test. Each payload differs from its neighbour in a chosen
        // way, such as a new request under the same site, a missing site after a known one, or the
        // first payload's values coming back later, so that a value remembered from the wrong
        // neighbour shows.
        QList<QByteArray> post = {
            dump("/srv/a", "r1", "2026-01-01T00:00:00Z"),
            dump("/srv/a", "r1", "2026-01-01T00:00:00Z"),
            dump("/srv/a", "r1", "2026-01-01T00:00:01Z"),
            dump("/srv/a", "r2", nullptr),
            dump("/srv/a", nullptr, "2026-01-01T00:00:01Z"),
            dump("/srv/b", "r2", "2026-01-01T00:00:01Z", "table"),
            dump("/srv/a", "r2", "2026-01-01T00:00:01Z", "executed_query"),   // not kept as text
            dump(nullptr, "r2", "2026-01-01T00:00:01Z"),
            dump("", "r2", "2026-01-01T00:00:01Z"),
            dump("/srv/a", "", ""),
            dump("/srv/a", "r1", "2026-01-01T00:00:00Z"),
            // Payloads that are not kept share the memo too: their site changes, repeats,
            // goes missing, and a kept dump follows them.
            dump("/srv/b", "r3", "2026-01-01T00:00:02Z", "executed_query"),
            dump("/srv/b", "r3", "2026-01-01T00:00:02Z", "log"),
            dump("/srv/a", "r3", "2026-01-01T00:00:02Z"),
            dump("/srv/b", "r3", "2026-01-01T00:00:02Z", "executed_query"),
            dump("", "r3", "2026-01-01T00:00:02Z", "executed_query"),
            dump("/srv/b", "r3", "2026-01-01T00:00:02Z"),
        };
        // Statements: their text, connection, shape and place repeat, change or go missing too.
        const auto statement = [](const char* sql, const char* connection, const char* location, const char* shape = "s1") {
            QJsonObject data{{"time", 1.5}, {"bindings", QJsonArray{1}}};
            if (sql) data.insert("sql", sql);
            if (connection) data.insert("connection_name", connection);
            if (shape) data.insert("shape", shape);
            QJsonObject o{{"payload_type", "executed_query"}, {"site_path", "/srv/a"}, {"request_id", "r4"}, {"data", data}};
            if (location) o.insert("location", location);
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        // Here too the neighbours matter: repeated statements, a changed text with the same place,
        // everything missing, everything empty, and a dump in the middle. "s\\n2" is a backslash
        // followed by an n, which the JSON writer has to escape, so the shape as it stands in the
        // text is not the shape as it reads.
        post.append({statement("select 1", "sqlite", "/srv/a/x.php:1"), statement("select 1", "sqlite", "/srv/a/x.php:1"),
                     statement("select 2", "sqlite", "/srv/a/x.php:1"), statement("select 2", "mysql", "/srv/a/y.php:2"),
                     statement(nullptr, nullptr, nullptr), statement("select 2", "mysql", "/srv/a/y.php:2"),
                     statement("", "", ""), statement("select 2", "mysql", "/srv/a/y.php:2"),
                     dump("/srv/a", "r4", "2026-01-01T00:00:03Z"), statement("select 2", "mysql", "/srv/a/y.php:2"),
                     statement("select 2", "mysql", "/srv/a/y.php:2", "s2"), statement("select 2", "mysql", "/srv/a/y.php:2", "s2"),
                     statement("select 2", "mysql", "/srv/a/y.php:2", nullptr), statement("select 2", "mysql", "/srv/a/y.php:2", ""),
                     statement("select 2", "mysql", "/srv/a/y.php:2", "s\\n2"), statement("select 2", "mysql", "/srv/a/y.php:2", "s1")});
        // One memo for the whole list, as for the payloads of one post. A new one in each round
        // would be empty every time and the test would compare two fresh readings.
        DevtoolsDumpStore::IntakeMemo memo;
        for (qsizetype i = 0; i < post.size(); ++i) {
            const DevtoolsDumpStore::ParsedDump alone = DevtoolsDumpStore::readForIntake(post.at(i));
            const DevtoolsDumpStore::ParsedDump withMemo = DevtoolsDumpStore::readForIntake(post.at(i), &memo);
            QVERIFY2(withMemo.filing.sitePath == alone.filing.sitePath, qPrintable(QString::number(i)));
            QVERIFY2(withMemo.filing.requestID == alone.filing.requestID, qPrintable(QString::number(i)));
            QVERIFY2(withMemo.facts == alone.facts, qPrintable(QString::number(i)));
            // Only whether the payload is kept as text is compared here. What was read of that
            // text is covered by the facts, and the object's content by the next check for
            // payloads that are not kept.
            QVERIFY2((withMemo.text != nullptr) == (alone.text != nullptr), qPrintable(QString::number(i)));
            QVERIFY2(withMemo.object == alone.object, qPrintable(QString::number(i)));
        }
        // The site of a kept payload is read as written and resolved, not left empty.
        QCOMPARE(DevtoolsDumpStore::readForIntake(post.at(1), &memo).facts.sitePath, QStringLiteral("/srv/a"));
    }

    // Only a text that names "dump" or "Request" is read for keeping; one that spells them
    // with escapes must still be kept, and every other payload read as Qt's reader reads it.
    // The look for a run of zeros, against a plain search: every length of run around
    // the one looked for, at every place in texts of several lengths, next to other
    // runs that fall short of it.
    void runLookAgreesWithASearch()
    {
        for (const std::size_t run : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(8), std::size_t(32)}) {
            const std::string wanted(run, '0');
            // Text lengths from nothing up to several runs, including one below, equal to and one
            // above the wanted run. For a run of 1 the second size is 0. Ends are where a search
            // that jumps ahead in steps of the run's length is likely to miss something.
            for (const std::size_t size : {std::size_t(0), run - 1, run, run + 1, 2 * run + 3, 5 * run + 1, std::size_t(97)}) {
                // Places runs one shorter, equal and one longer than wanted. For run 8 these are
                // 7, which must not be found, and 8 and 9, which must. A wanted run of 1 starts at
                // 1, since a run of no zeros would place nothing. A length greater than the text
                // is skipped by the condition of the next loop.
                for (std::size_t length = run > 1 ? run - 1 : 1; length <= run + 1; ++length) {
                    for (std::size_t at = 0; at + length <= size; ++at) {
                        for (const bool shortRunBefore : {false, true}) {
                            std::string text(size, '7');
                            // A run one short of the wanted one, ended just before this one.
                            if (shortRunBefore && run > 1 && at >= run) text.replace(at - run, run - 1, run - 1, '0');
                            text.replace(at, length, length, '0');
                            // The expected answer is a plain search for the run spelled out in
                            // full, which is slow but plainly right. A longer run holds the wanted
                            // one as well, so 9 zeros count for 8.
                            const bool expected = text.find(wanted) != std::string::npos;
                            QVERIFY2(holdsRunOf(text, '0', run) == expected,
                                     qPrintable(QStringLiteral("run %1, text %2").arg(run).arg(QString::fromStdString(text))));
                        }
                    }
                }
            }
        }
    }

    void readForIntakeKeepsDumpsHoweverSpelled_data()
    {
        // "kept" says whether the intake holds on to the payload's text and leaves the reading for
        // later. The rows around repeated members and escapes matter most, since there the text at
        // a glance and the meaning after decoding part ways.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("kept");
        QTest::newRow("dump") << QByteArray(R"({"payload_type":"dump","site_path":"/srv/a","data":{}})") << true;
        QTest::newRow("dump spelled with an escape") << QByteArray(R"({"payload_type":"\u0064ump","site_path":"/srv/a","data":{}})") << true;
        QTest::newRow("Request table") << QByteArray(R"({"payload_type":"table","payload_name":"Request","site_path":"/srv/a","data":{}})") << true;
        QTest::newRow("Request spelled with an escape")
            << QByteArray(R"({"payload_type":"table","payload_name":"Req\u0075est","site_path":"/srv/a","data":{}})") << true;
        QTest::newRow("query") << QByteArray(R"({"payload_type":"executed_query","site_path":"/srv/a","data":{"sql":"select 1","time":1.5}})") << true;
        QTest::newRow("query naming dump in its data")
            << QByteArray(R"({"payload_type":"executed_query","site_path":"/srv/a","data":{"sql":"dump","time":1}})") << true;
        QTest::newRow("query spelled with an escape")
            << QByteArray(R"({"payload_type":"executed_query","site_path":"/srv/a","data":{"sql":"select 1"}})") << true;
        // Shown among the dumps: Qt's reader reads it, as every payload the display sorts apart.
        QTest::newRow("query named dump")
            << QByteArray(R"({"payload_type":"executed_query","payload_name":"DuMp","site_path":"/srv/a","data":{}})") << false;
        QTest::newRow("query of another site path")
            << QByteArray(R"({"payload_type":"executed_query","site_path":"","data":{"sql":"select 1"}})") << false;
        // A binding Qt's reader could keep as an integer or a double: left to that reader.
        QTest::newRow("query with an integral double binding")
            << QByteArray(R"({"payload_type":"executed_query","site_path":"/srv/a","data":{"sql":"select ?","bindings":[1.0]}})") << false;
        QTest::newRow("query with a nested integral double binding")
            << QByteArray(R"({"payload_type":"executed_query","site_path":"/srv/a","data":{"bindings":[{"a":[-0.0]}]}})") << false;
        QTest::newRow("query with an integral double elsewhere")
            << QByteArray(R"({"payload_type":"executed_query","site_path":"/srv/a","data":{"sql":"select 1","time":2.0,"rows":1e3}})") << true;
        QTest::newRow("query spelled otherwise") << QByteArray(R"({"payload_type":"Executed_Query","site_path":"/srv/a","data":{}})") << false;
        QTest::newRow("other table") << QByteArray(R"({"payload_type":"table","payload_name":"Session","site_path":"/srv/a","data":{}})") << false;
        QTest::newRow("log") << QByteArray(R"({"payload_type":"log","site_path":"/srv/a","data":{"message":"dum\u0070"}})") << false;
        // The type written first is not the last word: the last of the key counts.
        QTest::newRow("dump first, log last")
            << QByteArray(R"({"payload_type":"dump","site_path":"/srv/a","data":{},"payload_type":"log"})") << false;
        QTest::newRow("query first, table last")
            << QByteArray(R"({"payload_type":"executed_query","site_path":"/srv/a","payload_type":"table","data":{}})") << false;
        QTest::newRow("log first, dump last")
            << QByteArray(R"({"payload_type":"log","site_path":"/srv/a","data":{},"payload_type":"dump"})") << true;
    }

    void readForIntakeKeepsDumpsHoweverSpelled()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, kept);
        const DevtoolsDumpStore::ParsedDump read = DevtoolsDumpStore::readForIntake(text);
        QCOMPARE(read.text != nullptr, kept);
        const DevtoolsDumpStore::ParsedDump reference = DevtoolsDumpStore::parseForFiling(text);
        QVERIFY(reference.object.has_value());
        QCOMPARE(read.filing.sitePath, reference.filing.sitePath);
        // A kept payload is read out of its text now and compared without "id" on either side. The
        // reference already carries the empty id put in for filing, while a kept text gets its
        // number from the store. Payloads that are not kept are compared whole, id included.
        if (kept) {
            QJsonObject withoutId = read.text->object();
            withoutId.remove("id");
            QJsonObject expected = *reference.object;
            expected.remove("id");
            QCOMPARE(withoutId, expected);
        } else {
            QCOMPARE(read.object, reference.object);
        }
    }

    // The intake keeps a dump as its text and reads it only when asked for: on every text
    // the store must then hold what it held when the intake read each dump at once (the
    // same object, "id" included, the same filing), the kinds must be the same and the
    // insights must see the same members.
    // A statement in plain JSON is read by a quick scan rather than in full: for every text
    // of the table above, and for statements spelled every odd way, the two give the same
    // filing, facts, object and kept text, alone and with a memo over the post.
    void quickScanOfStatementsEqualsFullReading_data()
    {
        // Takes over the big table with its column and then adds rows of its own, so both sets run
        // through the test below.
        parseForFilingMatchesReadThenPrepare_data();
        // Wraps the data in a complete statement. "rest" is placed behind the usual members, so it
        // can add a member or repeat one with another value, and the repeated one is then the last
        // and counts. The rows "type changed later" and "site path twice" rely on that.
        const auto statement = [](const char* name, const QByteArray& data, const QByteArray& rest = QByteArray()) {
            QTest::newRow(name) << QByteArray("{\"payload_type\":\"executed_query\",\"payload_name\":\"query\",\"data\":" + data
                                              + ",\"site_path\":\"/srv/a\",\"request_id\":\"r1\",\"location\":\"/srv/a/x.php:3\","
                                                "\"date\":\"2026-01-01T00:00:00Z\""
                                              + rest + "}");
        };
        statement("plain", "{\"sql\":\"select * from t where a = ?\",\"bindings\":[1,\"x\",null,true,2.5],\"time\":0.42,"
                           "\"connection_name\":\"sqlite\",\"driver\":\"sqlite\",\"rows\":3}");
        statement("short escapes", "{\"sql\":\"select \\\"a\\\" from \\/t\\n\\t\\r\\b\\f\\\\\",\"bindings\":[\"q\\\"x\"]}");
        statement("unicode escape", "{\"sql\":\"select '\\u00e9'\",\"bindings\":[]}");
        // Both keys read as "sql" once decoded, so this is a repeated member in disguise and
        // "select 2" counts. A scan that compares the raw key bytes sees only one of them.
        statement("escaped key", "{\"\\u0073ql\":\"select 1\",\"sql\":\"select 2\"}");
        statement("raw UTF-8", "{\"sql\":\"select '\xc3\xa9'\",\"bindings\":[\"\xe2\x82\xac\"]}");
        statement("invalid UTF-8", "{\"sql\":\"select '\xff'\"}");
        statement("surrogate pair", "{\"sql\":\"x\",\"bindings\":[\"\\ud83d\\ude00\"]}");
        statement("nul escape", "{\"sql\":\"a\\u0000b\"}");
        statement("raw control character", "{\"sql\":\"a\x01b\"}");
        statement("big integers", "{\"sql\":\"x\",\"bindings\":[9223372036854775807,-9223372036854775808,9223372036854775808,"
                                  "18446744073709551616]}");
        statement("huge integer time", "{\"sql\":\"x\",\"time\":123456789012345678901234567890}");
        statement("integral double binding", "{\"sql\":\"x\",\"bindings\":[1.0]}");
        statement("integral double time", "{\"sql\":\"x\",\"time\":2.0,\"bindings\":[0.5,-1e-3,1.5E+2]}");
        statement("negative zero", "{\"sql\":\"x\",\"time\":-0,\"bindings\":[-0,-0.0,0]}");
        statement("time a flag", "{\"sql\":\"x\",\"time\":true}");
        statement("time a text", "{\"sql\":\"x\",\"time\":\"1\"}");
        // The later members replace the earlier ones even when their type is of no use: the time
        // ends as false and the bindings as an object that repeats a key itself. Facts collected
        // on the way have to be taken back, not just added to.
        statement("duplicate members", "{\"sql\":\"a\",\"time\":1,\"sql\":\"b\",\"time\":false,\"bindings\":[1],"
                                       "\"bindings\":{\"k\":1,\"k\":2},\"connection_name\":1,\"connection_name\":\"c\"}");
        statement("a text member then not a text", "{\"sql\":\"a\",\"sql\":[1],\"shape\":\"s\",\"via\":\"v\",\"lazy\":\"l\",\"via\":{}}");
        statement("nested values", "{\"sql\":\"x\",\"bindings\":[[1,[2,{\"a\":[{}]}]],{\"b\":{\"c\":null}}],\"extra\":{\"sql\":\"no\"}}");
        statement("deep nesting", "{\"sql\":\"x\",\"bindings\":" + QByteArray(60, '[') + QByteArray(60, ']') + "}");
        statement("whitespace", " { \"sql\" : \"x\" ,\n\t\"bindings\" : [ 1 , 2 ] , \"time\" : 1.5 } ");
        statement("data not an object", "[1,2]");
        statement("data twice", "{\"sql\":\"first\"}", ",\"data\":{\"sql\":\"second\",\"time\":3}");
        // The second data is a text, so the statement ends up with no members to read, and the
        // "sql" seen in the first data must not survive.
        statement("data last not an object", "{\"sql\":\"first\"}", ",\"data\":\"text\"");
        statement("type changed later", "{\"sql\":\"x\"}", ",\"payload_type\":\"dump\"");
        statement("named dump", "{\"sql\":\"x\"}", ",\"payload_name\":\"DuMp\"");
        statement("site path twice", "{\"sql\":\"x\"}", ",\"site_path\":\"/srv/b\"");
        statement("site path not a text", "{\"sql\":\"x\"}", ",\"site_path\":[\"/srv/b\"]");
        statement("request and date not texts", "{\"sql\":\"x\"}", ",\"request_id\":7,\"date\":null,\"location\":false");
        // The nested "data" with its "sql" lies inside another member. Only the data at the top
        // level of the payload belongs to the statement.
        statement("other members", "{\"sql\":\"x\"}", ",\"at\":1700000000,\"extra\":{\"data\":{\"sql\":\"no\"}}");
        statement("empty data", "{}");
        statement("trailing comma", "{\"sql\":\"x\",}");
        statement("leading zero", "{\"sql\":\"x\",\"time\":01}");
        statement("bad literal", "{\"sql\":\"x\",\"time\":tru}");
        statement("unclosed string", "{\"sql\":\"x}");
        // Members in the order Qt's writer gives them: the type comes after the data.
        QTest::newRow("statement, members sorted")
            << QByteArray("{\"data\":{\"bindings\":[1,\"a\"],\"connection_name\":\"c\",\"sql\":\"select 1\",\"time\":0.5},"
                          "\"date\":\"d\",\"location\":\"/srv/a/x.php:3\",\"payload_name\":\"query\",\"payload_type\":\"executed_query\","
                          "\"request_id\":\"r1\",\"site_path\":\"/srv/a\"}");
        // Dumps and the Request table, which the full reading reads whatever their form.
        const auto dump = [](const char* name, const QByteArray& members) {
            QTest::newRow(name) << QByteArray("{\"payload_type\":\"dump\",\"payload_name\":\"dump\",\"site_path\":\"/srv/a\","
                                              "\"request_id\":\"r1\",\"date\":\"2026-01-01T00:00:00Z\"" + members + "}");
        };
        dump("dump", ",\"data\":{\"dump\":{\"t\":\"array\",\"items\":[{\"k\":\"id\",\"v\":{\"t\":\"int\",\"v\":1}}]},\"cli_content\":\"a\\n\"}");
        dump("dump dd", ",\"data\":{\"dd\":true}");
        dump("dump dd false", ",\"data\":{\"dd\":false}");
        dump("dump dd a text", ",\"data\":{\"dd\":\"true\"}");
        dump("dump dd twice", ",\"data\":{\"dd\":true,\"dd\":null}");
        dump("dump dd then again", ",\"data\":{\"dd\":1,\"dd\":true}");
        dump("dump dd nested", ",\"data\":{\"x\":{\"dd\":true}}");
        dump("dump data twice", ",\"data\":{\"dd\":true},\"data\":{}");
        dump("dump data not an object", ",\"data\":[{\"dd\":true}]");
        dump("dump dd bad literal", ",\"data\":{\"dd\":tru}");
        dump("dump integral double", ",\"data\":{\"v\":1.0,\"bindings\":[2.0]}");
        dump("dump date not a text", ",\"date\":5,\"data\":{}");
        dump("dump type changed later", ",\"data\":{},\"payload_type\":\"log\"");
        dump("dump site not a text", ",\"site_path\":null,\"data\":{}");
        QTest::newRow("dump, members sorted") << QByteArray("{\"data\":{\"dd\":true},\"date\":\"d\",\"payload_name\":\"dump\",\"payload_type\":\"dump\","
                                                           "\"request_id\":\"r\",\"site_path\":\"/srv/a\"}");
        QTest::newRow("Request table") << QByteArray("{\"payload_type\":\"table\",\"payload_name\":\"Request\",\"site_path\":\"/srv/a\","
                                                     "\"request_id\":\"r1\",\"data\":{\"Method\":\"GET\",\"Status\":200,\"Duration\":1.5}}");
        // The escape "\/" reads as a plain slash, which makes the name "Req/uest". It is not the
        // name Request, so the row checks that a name with an escape is decoded before it is
        // compared.
        QTest::newRow("Request table escaped name") << QByteArray("{\"payload_type\":\"table\",\"payload_name\":\"Req\\/uest\",\"site_path\":\"/srv/a\"}");
        QTest::newRow("Response table") << QByteArray("{\"payload_type\":\"table\",\"payload_name\":\"Response\",\"site_path\":\"/srv/a\",\"data\":{}}");
        QTest::newRow("trailing text") << QByteArray("{\"payload_type\":\"executed_query\",\"site_path\":\"/srv/a\"} x");
        QTest::newRow("trailing whitespace") << QByteArray("{\"payload_type\":\"executed_query\",\"site_path\":\"/srv/a\"} \n");
        QTest::newRow("cut short") << QByteArray("{\"payload_type\":\"executed_query\",\"site_path\":\"/srv/a\"");
    }

    void quickScanOfStatementsEqualsFullReading()
    {
        QFETCH(QByteArray, text);
        // One memo for each way of reading. With a shared memo one reader could take over what the
        // other had remembered, and a mistake of its own would stay hidden.
        DevtoolsDumpStore::IntakeMemo quickMemo, fullMemo;
        for (int round = 0; round < 3; ++round) {
            // Alone, then twice with a memo (the second finds everything remembered).
            const auto quick = DevtoolsDumpStore::readForIntake(text, round ? &quickMemo : nullptr);
            const auto full = DevtoolsDumpStore::readForIntakeInFull(text, round ? &fullMemo : nullptr);
            QCOMPARE(quick.object.has_value(), full.object.has_value());
            if (full.object) {
                QString where;
                // The dereferences hold because the presence of both objects was compared two
                // lines up and a failed comparison ends the test.
                QVERIFY2(sameJson(*quick.object, *full.object, where), qPrintable(where));
            }
            QCOMPARE(quick.filing.sitePath, full.filing.sitePath);
            QCOMPARE(quick.filing.requestID, full.filing.requestID);
            QCOMPARE(quick.filing.idIndex, full.filing.idIndex);
            QCOMPARE(quick.text != nullptr, full.text != nullptr);
            if (full.text) QCOMPARE(quick.text->object(), full.text->object());
            QCOMPARE(quick.facts.sitePath, full.facts.sitePath);
            QCOMPARE(quick.facts.date, full.facts.date);
            QCOMPARE(quick.facts.dd, full.facts.dd);
            QCOMPARE(quick.facts.dump, full.facts.dump);
            // Facts about a statement exist for statements kept as text only. Their presence is
            // compared first, because the block below reads both sides.
            QCOMPARE(quick.facts.query.has_value(), full.facts.query.has_value());
            if (full.facts.query) {
                const KeptQueryFacts& q = *quick.facts.query;
                const KeptQueryFacts& f = *full.facts.query;
                QCOMPARE(q.sql, f.sql);
                QCOMPARE(q.time, f.time);
                QCOMPARE(q.timeFlag, f.timeFlag);
                QCOMPARE(q.connection, f.connection);
                QCOMPARE(q.shape, f.shape);
                QCOMPARE(q.via, f.via);
                QCOMPARE(q.lazy, f.lazy);
                QCOMPARE(q.location, f.location);
                QCOMPARE(q.bindings, f.bindings);
                // Written the same too: an integer stays an integer.
                QCOMPARE(QJsonDocument(QJsonObject{{"b", q.bindings}}).toJson(QJsonDocument::Compact),
                         QJsonDocument(QJsonObject{{"b", f.bindings}}).toJson(QJsonDocument::Compact));
                // Zero and minus zero are equal to the comparison of the times above. The row with
                // a time of -0 needs this look at the sign to show that neither reading drops it.
                if (q.time) QCOMPARE(std::signbit(*q.time), std::signbit(*f.time));
            }
            // Covers the facts as a whole, including any member not named above; a member added to
            // the facts later is tested here as far as their comparison takes it in.
            QVERIFY(quick.facts == full.facts);
        }
    }

    // The table above reaches the quick scan: the plain forms are read by it, the forms it
    // leaves to the full reading are not.
    void quickScanTakesThePlainFormsOnly_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("scanned");
        // Leaves two braces open, the payload's and, once a row has begun its data, that one's.
        // Most rows therefore end in "}}". The row "invalid" closes only its data, so its text
        // breaks off inside the payload.
        const QByteArray head = "{\"payload_type\":\"executed_query\",\"payload_name\":\"query\",\"site_path\":\"/srv/a\",\"data\":";
        QTest::newRow("plain") << head + "{\"sql\":\"select 1\",\"bindings\":[1,\"a\"],\"time\":0.5}}" << true;
        QTest::newRow("short escapes") << head + "{\"sql\":\"a\\\"b\\n\"}}" << true;
        QTest::newRow("duplicate members") << head + "{\"sql\":\"a\",\"sql\":\"b\"}}" << true;
        QTest::newRow("unicode escape") << head + "{\"sql\":\"\\u00e9\"}}" << false;
        QTest::newRow("raw UTF-8") << head + "{\"sql\":\"\xc3\xa9\"}}" << false;
        QTest::newRow("integral double binding") << head + "{\"bindings\":[1.0]}}" << false;
        // 9223372036854775808 is one more than a signed 64-bit integer holds. Such a number can
        // only become a double, and the scan leaves that choice to the full reading.
        QTest::newRow("integer past 64 bits") << head + "{\"bindings\":[9223372036854775808]}}" << false;
        QTest::newRow("named dump") << head + "{},\"payload_name\":\"dump\"}" << false;
        QTest::newRow("invalid") << head + "{\"sql\":\"a\"}" << false;
        // Members in any order (Qt's writer sorts them).
        QTest::newRow("type last") << QByteArray("{\"data\":{\"sql\":\"x\"},\"payload_name\":\"query\",\"payload_type\":\"executed_query\","
                                                 "\"site_path\":\"/srv/a\"}")
                                   << true;
        QTest::newRow("not a statement") << QByteArray("{\"payload_type\":\"dump\",\"site_path\":\"/srv/a\",\"data\":{}}") << false;
        QTest::newRow("dump, members sorted") << QByteArray("{\"data\":{\"dump\":{\"t\":\"int\",\"v\":1}},\"payload_type\":\"dump\",\"site_path\":\"/srv/a\"}")
                                              << false;
        QTest::newRow("dump naming a statement") << QByteArray("{\"data\":{\"v\":\"executed_query\"},\"payload_type\":\"dump\",\"site_path\":\"/srv/a\"}")
                                                 << false;
    }

    void quickScanTakesThePlainFormsOnly()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, scanned);
        // Asks for the decision alone. Comparing results would not show it: the full reading steps
        // in for forms the scan does not take, so a scan that refused everything would still pass
        // quickScanOfStatementsEqualsFullReading.
        QCOMPARE(DevtoolsDumpStore::scansAsStatement(text), scanned);
    }

    void readForIntakeStoresWhatParseForFilingStores_data() { parseForFilingMatchesReadThenPrepare_data(); }

    void readForIntakeStoresWhatParseForFilingStores()
    {
        QFETCH(QByteArray, text);
        const DevtoolsDumpStore::ParsedDump before = DevtoolsDumpStore::parseForFiling(text);
        const DevtoolsDumpStore::ParsedDump now = DevtoolsDumpStore::readForIntake(text);
        // A payload counts as read when it came back either as an object or as kept text, and this
        // must hold for exactly the texts that parseForFiling can read.
        QCOMPARE(now.object.has_value() || now.text != nullptr, before.object.has_value());
        // One or the other, never both: a payload that had both would have two contents, and a
        // later change to one would not reach the other.
        QVERIFY(!(now.object && now.text));
        // A text that is no object has nothing further to compare; the check above has shown that
        // the intake refused it as well.
        if (!before.object) return;
        QCOMPARE(now.filing.sitePath, before.filing.sitePath);
        QCOMPARE(now.filing.requestID, before.filing.requestID);
        if (now.text) {
            // Only dumps, statements and Request tables the store keeps go this way (the
            // dumps', the queries' or the requests' kind), and the insights read of them
            // their site, their "date" when a text, of a dump whether "data"."dd" is true
            // and of a statement what KeptQueryFacts::of reads of it.
            const bool dump = before.object->value("payload_type") == QJsonValue("dump");
            const bool query = before.object->value("payload_type") == QJsonValue("executed_query");
            QCOMPARE(now.facts.dump, dump);
            QCOMPARE(now.facts.query.has_value(), query);
            if (!dump && !query) {
                QCOMPARE(before.object->value("payload_type"), QJsonValue("table"));
                QCOMPARE(before.object->value("payload_name"), QJsonValue("Request"));
            }
            // The intake keeps a text only for a payload that will be stored, and one without a
            // site is not. Keeping it would leave nobody to read the text later.
            QVERIFY(!before.filing.sitePath.isEmpty());
            const DumpPayloadInfo infoBefore = DumpPayloadInfo::fromPayload(before.object);
            const DumpPayloadInfo infoNow = DumpPayloadInfo::fromKept(now.facts);
            // The kind worked out from the full object is held against the type first, and then
            // the kind worked out from the few kept facts against that. Both ways of building the
            // info must sort a payload to the same place in the display.
            QCOMPARE(infoBefore.kind, std::optional(dump ? DumpDisplayKind::dumps : query ? DumpDisplayKind::queries : DumpDisplayKind::http));
            QCOMPARE(infoNow.kind, infoBefore.kind);
            QCOMPARE(infoNow.queryTime, infoBefore.queryTime);
            if (query) {
                const KeptQueryFacts expected = KeptQueryFacts::of(*before.object);
                const KeptQueryFacts& read = *now.facts.query;
                QCOMPARE(read.sql, expected.sql);
                QCOMPARE(read.time, expected.time);
                QCOMPARE(read.timeFlag, expected.timeFlag);
                QCOMPARE(read.connection, expected.connection);
                QCOMPARE(read.shape, expected.shape);
                QCOMPARE(read.via, expected.via);
                QCOMPARE(read.lazy, expected.lazy);
                QCOMPARE(read.location, expected.location);
                // The same value, and written the same: an integer is no double of it.
                QCOMPARE(read.bindings, expected.bindings);
                QCOMPARE(QJsonDocument(QJsonObject{{"b", read.bindings}}).toJson(QJsonDocument::Compact),
                         QJsonDocument(QJsonObject{{"b", expected.bindings}}).toJson(QJsonDocument::Compact));
                QVERIFY(read == expected);
            }
            QCOMPARE(QJsonValue(now.facts.sitePath), before.object->value("site_path"));
            const QJsonValue date = before.object->value("date");
            // A date that is a number or null counts as no date. The facts must not turn such a
            // value into text.
            QCOMPARE(now.facts.date, date.isString() ? std::optional(date.toString()) : std::nullopt);
            const QJsonValue dd = before.object->value("data").toObject().value("dd");
            // Only a Boolean true counts: the number 1 and the text "true" leave the flag off, and
            // so does a true in a payload that is not a dump.
            QCOMPARE(now.facts.dd, dump && dd.isBool() && dd.toBool());
        } else {
            QCOMPARE(DumpPayloadInfo::fromPayload(now.object).kind, DumpPayloadInfo::fromPayload(before.object).kind);
        }

        // Stored by both routes, numbered from 3 so that the number is the store's.
        DevtoolsDumpStore first, second;
        // Two numbers are taken from each store first, so the one dump filed gets 3. An id copied
        // from a position in the list or left over from reading could not come out as d3 by
        // chance.
        for (DevtoolsDumpStore* store : {&first, &second}) {
            store->reserveSequence();
            store->reserveSequence();
        }
        QList<QJsonObject> objects{*before.object};
        const auto kept = first.recordInPlace(objects, {before.filing}, true, false);
        // An intake dump is given as an object, a text and a filing; the object stays empty when
        // the text is kept. The other store gets the object as it was read at once, with the same
        // filing rules, and the two stores are then compared.
        QList<DevtoolsDumpStore::IntakeDump> intake{{now.object.value_or(QJsonObject()), now.text, now.filing}};
        const auto recorded = second.recordIntake(intake, true, false);
        QCOMPARE(recorded.first().has_value(), kept.first().has_value());
        const QList<QJsonObject> expected = first.allEntries();
        const QList<QJsonObject> actual = second.allEntries();
        QCOMPARE(actual.size(), expected.size());
        // A dump without a site is stored by neither route. The lists were compared just before,
        // so returning here still leaves that checked.
        if (!recorded.first()) return;
        QCOMPARE(recorded.first()->sitePath, kept.first()->first);
        QCOMPARE(recorded.first()->sequence, quint64(3));
        QString where;
        QVERIFY2(sameJson(actual.first(), expected.first(), where), qPrintable(where));
        QCOMPARE(QJsonDocument(actual.first()).toJson(QJsonDocument::Compact),
                 QJsonDocument(expected.first()).toJson(QJsonDocument::Compact));
        QCOMPARE(actual.first().value("id").toString(), QStringLiteral("d3"));
        if (now.text) {
            // Numbering reaches the kept text too, so that whoever holds the text can tell the
            // dump's id without asking the store. The entries read by site must show that same id
            // in the object made from the text.
            QCOMPARE(now.text->id(), QStringLiteral("d3"));
            QCOMPARE(second.entries(now.filing.sitePath), QList<QJsonObject>{expected.first()});
        }
    }

    // Dumps kept as text are read once, by whichever reader comes first, while the intake
    // keeps storing and the full buffer retires the oldest, still readable, with their ids.
    void dumpTextsReadFromManyThreads()
    {
        DevtoolsDumpStore store;
        QTemporaryDir dir;
        const QString site = normalizedSitePath(dir.path());
        // Fifty more than a site's buffer holds, so that exactly the first fifty dumps are pushed
        // out while the readers are at work.
        const int total = DevtoolsDumpStore::maxPerSite + 50;
        // Writes the same number twice, as "v" and as text in data. The store numbers from 1 in
        // the order of filing, so dump i has to carry the id d(i + 1), and a reader can check any
        // dump by itself without knowing what else is stored.
        const auto textOf = [&](int i) {
            return QJsonDocument(QJsonObject{{"payload_type", "dump"}, {"site_path", dir.path()}, {"v", i},
                                             {"data", QJsonObject{{"n", QString::number(i)}}}})
                .toJson(QJsonDocument::Compact);
        };
        QList<DevtoolsDumpStore::StoredDump> retired;
        std::atomic<bool> done = false;
        std::atomic<int> mismatches = 0;
        std::atomic<int> reads = 0;
        std::vector<std::thread> readers;
        // Joined on every way out, a failed check included.
        struct Join {
            std::atomic<bool>& done;
            std::vector<std::thread>& threads;
            ~Join()
            {
                done = true;
                for (std::thread& r : threads) {
                    // On the ordinary way out the threads were joined further down already, and
                    // joining one twice is an error.
                    if (r.joinable()) r.join();
                }
            }
        } join{done, readers};
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&, t] {
                while (!done) {
                    // Half of the readers ask for everything and half for the one site, so both
                    // ways to the same kept texts run at once and compete for the first reading of
                    // each.
                    const QList<QJsonObject> all = t % 2 ? store.allEntries() : store.entries(site);
                    for (const QJsonObject& dump : all) {
                        const QString id = dump.value("id").toString();
                        const int v = dump.value("v").toInt(-1);
                        if (id != QStringLiteral("d%1").arg(v + 1) || dump.value("data").toObject().value("n").toString() != QString::number(v))
                            ++mismatches;
                    }
                    reads += int(all.size());
                }
            });
        }
        // Files the dumps in tens, so that the readers find the store between batches in many
        // different states. std::min ends the last batch at the total when that is not a multiple
        // of ten.
        for (int i = 0; i < total; i += 10) {
            QList<DevtoolsDumpStore::IntakeDump> batch;
            for (int j = i; j < std::min(total, i + 10); ++j) {
                const DevtoolsDumpStore::ParsedDump parsed = DevtoolsDumpStore::readForIntake(textOf(j));
                QVERIFY(parsed.text);
                QCOMPARE(parsed.filing.sitePath, site);
                batch.append({{}, parsed.text, parsed.filing});
            }
            store.recordIntake(batch, true, false, &retired);
        }
        // Raised before the joins, as the readers loop until they see it. After the joins the test
        // thread alone is left, and the counters and the retired list can be read without a lock.
        done = true;
        for (std::thread& r : readers) r.join();
        QCOMPARE(mismatches.load(), 0);
        QVERIFY(reads.load() > 0);
        // The retired dumps come out oldest first and complete: v from 0 to 49 with the ids d1 to
        // d50. They were handed over as kept texts, and value() reads them after the store has let
        // them go.
        QCOMPARE(retired.size(), 50);
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(retired.at(i).value().value("v").toInt(), i);
            QCOMPARE(retired.at(i).value().value("id").toString(), QStringLiteral("d%1").arg(i + 1));
        }
        const QList<QJsonObject> entries = store.entries(site);
        QCOMPARE(entries.size(), DevtoolsDumpStore::maxPerSite);
        QCOMPARE(entries.first().value("v").toInt(), 50);
        QCOMPARE(entries.last().value("id").toString(), QStringLiteral("d%1").arg(total));
    }

    // The payloads of a records body are its own bytes, shared rather than copied: each
    // still reads as its record, outlives the body, and changes alone when changed (the
    // intake replaces a '+' in place); a body that does not own its bytes gives copies.
    void recordPayloadsStandApartFromTheirBody()
    {
        // A record is a letter, the number of bytes in decimal, a colon and the bytes themselves,
        // so the content needs no escaping. The first payload becomes P29: followed by its 29
        // bytes, and an empty one is P0: with nothing behind it. Each B opens a new batch, so the
        // text below holds two: one with three payloads and an envelope, one with a single
        // payload.
        const QByteArray first = R"({"payload_type":"dump","n":1})", third = R"({"a":"+"})";
        const auto record = [](char kind, const QByteArray& bytes) { return kind + QByteArray::number(bytes.size()) + ':' + bytes; };
        const QByteArray text = "B2:r1" + record('P', first) + record('P', "") + record('P', third) + "E2:{}B2:r2" + record('P', third);
        const QList<QByteArray> expected{first, "", third};

        QByteArray body = text;
        auto decoded = DumpPayloadBatchUtf8::decodeRecords(body);
        QVERIFY(!decoded.error);
        QCOMPARE(decoded.batches.size(), 2);
        // Overwrites the body and then drops it while the payloads live on. If they merely pointed
        // into the body without holding its bytes, they would now read as x or as freed memory.
        body.fill('x');
        body = QByteArray();
        QList<QByteArray>& payloads = decoded.batches[0].payloads;
        QCOMPARE(payloads, expected);
        // An empty payload is present with a length of zero and differs from a null array, which
        // would look like a payload that was never there.
        QVERIFY(!payloads.at(1).isNull());
        QCOMPARE(decoded.batches[1].payloads, QList<QByteArray>{third});

        // Changes two payloads of the first batch, one in place and one by growing it. Growing is
        // the harder case: in the shared bytes the next record follows directly, so an append
        // without a copy would run over it. The check of the second batch shows that its equal
        // bytes elsewhere in the body did not change.
        payloads[2].replace('+', ' ');
        payloads[0].append("tail");
        QCOMPARE(payloads, (QList<QByteArray>{first + "tail", "", R"({"a":" "})"}));
        QCOMPARE(decoded.batches[1].payloads, QList<QByteArray>{third});
        // The last holder of the body's bytes grows in place without touching what it held.
        QByteArray last = decoded.batches[1].payloads.takeFirst();
        // Releases the remaining payloads, so that "last" is the only one left holding the body's
        // bytes when it grows.
        decoded = {};
        last.append(QByteArray(100, '!'));
        QCOMPARE(last, third + QByteArray(100, '!'));

        std::string raw = text.toStdString();
        // fromRawData makes an array that only points at the string's bytes and does not own them.
        // The string is overwritten on the next line, so the payloads can compare equal afterwards
        // only if they were copied while decoding.
        const auto fromRaw = DumpPayloadBatchUtf8::decodeRecords(QByteArray::fromRawData(raw.data(), qsizetype(raw.size())));
        raw.assign(raw.size(), 'x');
        QCOMPARE(fromRaw.batches.value(0).payloads, expected);
        QCOMPARE(fromRaw.batches.value(1).payloads, QList<QByteArray>{third});
    }

    void batchFields()
    {
        // Members of the wrong type are treated as missing instead of failing the batch: the 1
        // among the payloads is passed over, a numeric request_id gives an empty one, and a
        // request that is a text gives no envelope.
        const auto r = DumpPayloadBatch::decode("{\"payloads\":[\"a\",1,\"b\"],\"request_id\":5,\"request\":\"x\"}");
        QVERIFY(r);
        QCOMPARE(r->payloads, (QStringList{"a", "b"}));
        QVERIFY(r->requestID.isEmpty());
        QVERIFY(!r->request);
        QCOMPARE(DumpPayloadBatch::message(DumpPayloadBatch::DecodeError::unsupportedVersion), QStringLiteral("unsupported version, expected 1"));
    }

    void envelope()
    {
        // Each member probes one rule of the reading. 2.0 is whole and counts as an integer, while
        // 3.5 does not; 9.5e18 is above the largest qint64, about 9.22e18, and is dropped; 12 is
        // taken for a double; "3", 1 for a Boolean and 7 for a path have the wrong type and leave
        // their fields empty.
        const QJsonObject o = QJsonDocument::fromJson(
            "{\"final\":1,\"chunk\":2.0,\"pid\":9.5e18,\"duration_ms\":12,\"handled_ms\":\"3\",\"status\":3.5,"
            "\"route\":{},\"xdebug\":false,\"sapi\":\"fpm-fcgi\",\"site_path\":7,"
            "\"job\":{\"class\":\"SendMail\",\"attempt\":1,\"exception\":{\"message\":\"boom\"}}}").object();
        const DumpRequestEnvelope e = DumpRequestEnvelope::fromJsonObject(o);
        QVERIFY(!e.final);
        QCOMPARE(e.chunk, std::optional<qint64>(2));
        QVERIFY(!e.pid);
        QCOMPARE(e.durationMs, std::optional<double>(12.0));
        QVERIFY(!e.handledMs);
        QVERIFY(!e.status);
        // An empty route object is still a route: it is present with all of its fields missing,
        // which differs from an envelope without any route.
        QVERIFY(e.route && !e.route->uri && !e.route->name && !e.route->action);
        QCOMPARE(e.xdebug, std::optional<bool>(false));
        QVERIFY(!e.sitePath);
        QCOMPARE(e.job->className, std::optional<QString>(QStringLiteral("SendMail")));
        QCOMPARE(e.job->attempt, std::optional<qint64>(1));
        QVERIFY(!e.job->exception->className);
        QCOMPARE(e.job->exception->message, std::optional<QString>(QStringLiteral("boom")));
        // There is no "kind" in this envelope, so the SAPI decides, and fpm-fcgi counts as a web
        // request.
        QVERIFY(isWebRequest(e));
    }

    void webRule()
    {
        DumpRequestEnvelope e;
        // Without any envelope a batch counts as a web request, but an envelope that says neither
        // kind nor SAPI does not. The two lines keep these cases apart.
        QVERIFY(isWebRequest(std::nullopt));
        QVERIFY(!isWebRequest(e));
        e.sapi = QStringLiteral("cli");
        QVERIFY(!isWebRequest(e));
        e.sapi = QStringLiteral("cli-server");
        QVERIFY(isWebRequest(e));
        e.kind = QStringLiteral("job");
        QVERIFY(!isWebRequest(e));   // the kind decides before the SAPI
        e.kind = QStringLiteral("web");
        e.sapi = QStringLiteral("cli");
        QVERIFY(isWebRequest(e));
    }

    void payloadKinds_data()
    {
        // The kind can come from the type or from the name and is found without regard to
        // capitals, as "Dump" and "QUERY" show. An empty text in the last column means that no
        // kind is found.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("dump") << "Dump" << "" << "dumps";
        QTest::newRow("query type") << "executed_query" << "" << "queries";
        QTest::newRow("query name") << "" << "QUERY" << "queries";
        QTest::newRow("job") << "event" << "job" << "jobs";
        QTest::newRow("response") << "" << "response" << "http";
        QTest::newRow("log") << "log" << "" << "logs";
        QTest::newRow("cache") << "cache_hit" << "" << "cache";
        QTest::newRow("other") << "mystery" << "thing" << "";
    }

    void payloadKinds()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        // Every row carries a time in its data, so the check on queryTime shows that the time is
        // taken up for queries alone and ignored for the other kinds.
        const auto info = DumpPayloadInfo::fromPayload(QJsonObject{{"payload_type", type}, {"payload_name", name},
                                                                   {"data", QJsonObject{{"time", 12.5}}}});
        QCOMPARE(info.kind ? dumpDisplayKindName(*info.kind) : QString(), kind);
        QCOMPARE(info.queryTime.has_value(), kind == QLatin1String("queries"));
        QVERIFY(!DumpPayloadInfo::fromPayload(std::nullopt).kind);
        QCOMPARE(dumpDisplayKindFromTitle(QStringLiteral("Requests")), std::optional(DumpDisplayKind::http));
        // Unknown names in the setting are passed over, so of "logs" and "bogus" one hidden kind
        // remains and a mistyped one hides nothing.
        QCOMPARE(hiddenDumpKindsFrom({"logs", "bogus"}).size(), 1);
    }

    void dumpsQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit");
        QTest::addColumn<std::optional<qint64>>("after");
        QTest::addColumn<QString>("site");
        // A limit that is zero, negative or no number falls back to 50, and one above 200 is cut
        // to 200. Nothing is reported as an error. In "%2B7" the plus is encoded, so it survives
        // the decoding and "+7" reads as 7.
        QTest::newRow("defaults") << "" << 50 << std::optional<qint64>() << "";
        QTest::newRow("zero") << "limit=0" << 50 << std::optional<qint64>() << "";
        QTest::newRow("negative") << "limit=-1" << 50 << std::optional<qint64>() << "";
        QTest::newRow("text") << "limit=x&after=x" << 50 << std::optional<qint64>() << "";
        QTest::newRow("capped") << "limit=201&after=%2B7" << 200 << std::optional<qint64>(7) << "";
        // Of three sites the last one that is not blank wins: "a" is replaced by "my site", where
        // the plus stands for a blank, and the two encoded blanks at the end are skipped instead
        // of emptying it.
        QTest::newRow("later wins, blanks skipped") << "site=a&site=my+site&site=%20%20" << 50 << std::optional<qint64>() << "my site";
        // One bad escape leaves the whole value as it was sent. Decoding only the good part would
        // give 50%%zz, a text nobody wrote.
        QTest::newRow("bad encoding kept") << "site=50%25%zz" << 50 << std::optional<qint64>() << "50%25%zz";
    }

    void dumpsQuery()
    {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(std::optional<qint64>, after);
        QFETCH(QString, site);
        QueryItems items;
        // Splits at the first '=' only, so a value may contain more of them, and leaves the
        // percent-encoding in place, because the decoding is part of what parseDumpsQuery is
        // tested on.
        for (const QString& part : query.split(u'&', Qt::SkipEmptyParts)) items.append({part.section(u'=', 0, 0), part.section(u'=', 1)});
        const DumpsQuery q = parseDumpsQuery(items);
        QCOMPARE(q.limit, limit);
        QCOMPARE(q.after, after);
        QCOMPARE(q.site.value_or(QString()), site);
    }

    void filterAndGroup()
    {
        // Six dumps of the three requests A, B and C. The last has an id without a number, which
        // lets the checks below show what happens to an entry that cannot be placed in the
        // sequence.
        const QList<QJsonObject> entries = {entry("d1", "dump", "dump", "A"), entry("d2", "executed_query", "query", "A"),
                                            entry("d3", "cache_miss", "", "B"), entry("d4", "x", "request", "B"),
                                            entry("d5", "x", "response", "C"), entry("bad", "log", "log", "C")};
        auto ids = [](const QList<QJsonObject>& list) {
            QStringList out;
            for (const auto& e : list) out.append(e.value("id").toString());
            return out;
        };
        QCOMPARE(ids(filterDumpPayloads(entries, QStringLiteral("Queries"), std::nullopt)), QStringList{"d2"});
        QCOMPARE(ids(filterDumpPayloads(entries, QStringLiteral("cache"), std::nullopt)), QStringList{"d3"});
        // The kind "http" takes the request and the response, while the narrower word "response"
        // on the next line takes only the latter. A filter word is therefore more than the name of
        // a display kind.
        QCOMPARE(ids(filterDumpPayloads(entries, QStringLiteral("http"), std::nullopt)), (QStringList{"d4", "d5"}));
        QCOMPARE(ids(filterDumpPayloads(entries, QStringLiteral("response"), std::nullopt)), QStringList{"d5"});
        QCOMPARE(ids(filterDumpPayloads(entries, QStringLiteral("logs"), std::nullopt)), QStringList{"bad"});
        // Keeps what comes after number 3. The entry "bad" has no number and drops out here,
        // although it is the newest, and the highest number found on the next line is 5 for the
        // same reason.
        QCOMPARE(ids(filterDumpPayloads(entries, std::nullopt, 3)), (QStringList{"d4", "d5"}));
        QCOMPARE(payloadSequenceNumbers(entries), 5);
        // The same limit of 2 gives different results with the last argument. With true, the four
        // entries of the two latest request ids, B and C, remain; with false, just the last two
        // entries do.
        QCOMPARE(ids(keepLatestRequests(entries, 2, true)), (QStringList{"d3", "d4", "d5", "bad"}));
        QCOMPARE(ids(keepLatestRequests(entries, 2, false)), (QStringList{"d5", "bad"}));
    }

    void siteMatching()
    {
        QTemporaryDir dir;
        // One folder's name begins with the other's, so a comparison of bare text would take
        // "shopping" for something inside "shop". The deeper folders give a path that really lies
        // inside a site.
        QDir(dir.path()).mkpath(QStringLiteral("shop/app/Http"));
        QDir(dir.path()).mkpath(QStringLiteral("shopping"));
        const QString shop = normalizedSitePath(dir.path() + QStringLiteral("/shop"));
        const QString shopping = normalizedSitePath(dir.path() + QStringLiteral("/shopping"));
        const QStringList known{shop, shopping};
        QCOMPARE(matchSitePath(shop + QStringLiteral("/"), known), std::optional(shop));
        QCOMPARE(matchSitePath(shop + QStringLiteral("/app/Http"), known), std::optional(shop));
        // Besides a path, a site can be given by its folder's name alone, with blanks around it
        // and in any case. Blank text matches nothing, though it is in a sense part of every name.
        QCOMPARE(matchSitePath(QStringLiteral("  SHOPPING "), known), std::optional(shopping));
        QCOMPARE(matchSitePath(QStringLiteral("nothing"), known), std::nullopt);
        QCOMPARE(matchSitePath(QStringLiteral("   "), known), std::nullopt);
    }

    void normalisedPaths()
    {
        QTemporaryDir dir;
        const QString real = dir.path() + QStringLiteral("/site");
        QDir().mkpath(real);
        QVERIFY(QFile::link(real, dir.path() + QStringLiteral("/link")));
        // The expected path is resolved as well, because the temporary folder may itself be
        // reached through a link on some systems. Comparing with the plain path would then fail
        // for no good reason.
        const QString canonical = QFileInfo(real).canonicalFilePath();
        QCOMPARE(normalizedSitePath(real + QStringLiteral("/")), canonical);
        QCOMPARE(normalizedSitePath(QStringLiteral("  ") + dir.path() + QStringLiteral("/link  ")), canonical);
        // The last part does not exist and cannot be resolved. The part that does exist is still
        // followed through the link, and the rest is put behind it without its closing slash, so a
        // site keeps one spelling even before its folder is made.
        QCOMPARE(normalizedSitePath(dir.path() + QStringLiteral("/link/missing/")), canonical + QStringLiteral("/missing"));
        QCOMPARE(normalizedSitePath(QStringLiteral("~")), QFileInfo(QDir::homePath()).canonicalFilePath());
        // The root is the one path that consists of nothing but its slash, so removing closing
        // slashes must stop before it. Blank text gives an empty path, which stands for no site.
        QCOMPARE(normalizedSitePath(QStringLiteral("/")), QStringLiteral("/"));
        QCOMPARE(normalizedSitePath(QStringLiteral(" ")), QString());
    }

    void dumpStore()
    {
        DevtoolsDumpStore store;
        QTemporaryDir dir;
        const QString site = normalizedSitePath(dir.path());
        // Each dump arrives with an id of its own, which the store has to replace by its number.
        // The site is given with a closing slash, so it matches only if the store normalises it.
        auto dump = [&](const QString& rid, bool withSite = true) {
            QJsonObject o{{"request_id", rid}, {"id", "forged"}};
            if (withSite) o.insert("site_path", dir.path() + QStringLiteral("/"));
            return o;
        };
        // The second dump has no site and gets neither a place nor a number, yet it keeps its
        // position in the results as an empty one. The numbers run on without a gap, which is why
        // the third dump is d2.
        const auto results = store.record({dump("A"), dump("A", false), dump("A")}, true, false);
        QCOMPARE(results.size(), 3);
        QVERIFY(!results.at(1));
        QCOMPARE(results.at(0)->second.value("id").toString(), QStringLiteral("d1"));
        QCOMPARE(results.at(2)->second.value("id").toString(), QStringLiteral("d2"));
        QCOMPARE(results.at(2)->first, site);
        store.record({dump("B")}, true, false);
        QCOMPARE(store.studioEntries(site).size(), 1);   // a new web request restarts the studio feed
        QCOMPARE(store.entries(site).size(), 3);
        store.record({dump("C")}, false, false);
        QCOMPARE(store.studioEntries(site).size(), 2);   // a job does not
        QList<QJsonObject> many;
        // Four dumps were filed before, so these are d5 to d1005. Of 1005 dumps the site keeps the
        // last 1000, and the oldest one left is d6.
        for (int i = 0; i < 1001; ++i) many.append(dump("B"));
        store.record(many, true, false);
        QCOMPARE(store.entries(site).size(), 1000);
        QCOMPARE(store.entries(site).first().value("id").toString(), QStringLiteral("d6"));
        // Clearing removes the dumps but does not set the counter back. A client that asks for
        // what came after the last number it knows would otherwise miss everything filed until the
        // counter had caught up.
        const quint64 seq = store.sequence();
        store.clear(site + QStringLiteral("/"));
        QVERIFY(store.entries(site).isEmpty());
        QCOMPARE(store.sequence(), seq);
    }

    // The insights take summary numbers from the dump counter on their own thread while
    // the intake files dumps: every number is handed out once, none is skipped, and a
    // site's dumps keep ascending numbers in the order they were filed.
    void dumpStoreSequenceAcrossThreads()
    {
        DevtoolsDumpStore store;
        QTemporaryDir dir;
        const QString site = normalizedSitePath(dir.path());
        // 3 times 20000 reserved numbers and 2000 times 5 filed dumps make 70000 numbers, taken by
        // four threads at once.
        constexpr int reservers = 3, reservations = 20000, batches = 2000, perBatch = 5;
        std::vector<std::vector<quint64>> reserved(reservers);
        std::vector<quint64> filed;
        std::vector<std::thread> threads;
        for (int t = 0; t < reservers; ++t) {
            // t is captured by value because the loop goes on changing it while the threads run.
            // Each thread writes to its own inner list only, and the outer one is at its full size
            // from the start, so no lock is needed around the lists.
            threads.emplace_back([&, t] {
                for (int i = 0; i < reservations; ++i) reserved[t].push_back(store.reserveSequence());
            });
        }
        threads.emplace_back([&] {
            for (int b = 0; b < batches; ++b) {
                QList<QJsonObject> dumps;
                for (int d = 0; d < perBatch; ++d)
                    dumps.append(QJsonObject{{"request_id", QString::number(b)}, {"site_path", dir.path()}});
                // Takes the number out of an id such as "d17" by dropping the letter. A dump that
                // was not filed gives 0, which is no number of the store, so the count or the
                // check for gaps below would notice it.
                for (const auto& result : store.record(dumps, true, false))
                    filed.push_back(result ? result->second.value("id").toString().mid(1).toULongLong() : 0);
            }
        });
        for (std::thread& t : threads) t.join();

        QVERIFY(std::is_sorted(filed.begin(), filed.end()));
        std::vector<quint64> all = filed;
        for (const auto& numbers : reserved) all.insert(all.end(), numbers.begin(), numbers.end());
        std::sort(all.begin(), all.end());
        const quint64 total = quint64(reservers) * reservations + quint64(batches) * perBatch;
        QCOMPARE(quint64(all.size()), total);
        QCOMPARE(store.sequence(), total);
        // Sorted, the numbers must be exactly 1 to 70000. A doubled or a skipped one shifts all
        // that follow, so the first mismatch is the place to report; a plain if keeps 70000 checks
        // quiet.
        for (quint64 i = 0; i < total; ++i) {
            if (all[i] != i + 1) QFAIL(qPrintable(QStringLiteral("number %1 is missing or handed out twice").arg(i + 1)));
        }
        const QList<QJsonObject> kept = store.entries(site);
        QCOMPARE(kept.size(), 1000);
        QCOMPARE(kept.last().value("id").toString(), QStringLiteral("d%1").arg(filed.back()));
    }

    // Recording in place numbers the caller's own objects as the store does, leaves a
    // dump without a site as it was, and a copy the caller kept keeps no number.
    void dumpStoreRecordsInPlace()
    {
        DevtoolsDumpStore store;
        QTemporaryDir dir;
        const QString site = normalizedSitePath(dir.path());
        // The first dump in the list is a copy of this object, and copies share their data until
        // one is changed. Numbering the one in the list must part them, so this one has to be
        // without an id at the end.
        const QJsonObject kept{{"request_id", "A"}, {"site_path", dir.path()}, {"v", 1}};
        QList<QJsonObject> dumps{kept, QJsonObject{{"request_id", "A"}, {"v", 2}},
                                 QJsonObject{{"request_id", "A"}, {"site_path", dir.path()}, {"v", 3}}};
        const auto results = store.recordInPlace(dumps, true, false);
        QCOMPARE(results.size(), 3);
        QVERIFY(!results.at(1));
        QCOMPARE(dumps.at(0).value("id").toString(), QStringLiteral("d1"));
        QVERIFY(!dumps.at(1).contains("id"));
        QCOMPARE(dumps.at(1).value("v").toInt(), 2);
        QCOMPARE(dumps.at(2).value("id").toString(), QStringLiteral("d2"));
        // The result and the caller's list hold the same numbered dump, so a caller can go on with
        // either one.
        QCOMPARE(results.at(2)->second, dumps.at(2));
        QVERIFY(!kept.contains("id"));
        const auto entries = store.entries(site);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0), dumps.at(0));
        QCOMPARE(entries.at(1), dumps.at(2));
    }

    // With filings read beforehand the store files by them (not by the dump's own
    // fields), and a full site buffer hands its oldest dumps, numbered, to the caller.
    void dumpStoreRetiresOldestToTheCaller()
    {
        DevtoolsDumpStore store;
        QTemporaryDir dir;
        const QString site = normalizedSitePath(dir.path());
        const int total = DevtoolsDumpStore::maxPerSite + 5;
        QList<QJsonObject> dumps;
        QList<DevtoolsDumpStore::Filing> filings;
        for (int i = 0; i < total; ++i) {
            // The dumps carry only "v", while site and request stand in the filings beside them.
            // That they are stored under the site at all shows that the store goes by the filing.
            dumps.append(QJsonObject{{"v", i}});   // no site of its own: the filing decides
            filings.append(DevtoolsDumpStore::filingOf(QJsonObject{{"site_path", dir.path()}, {"request_id", "A"}}));
        }
        QCOMPARE(filings.first().sitePath, site);
        QCOMPARE(filings.first().requestID, QStringLiteral("A"));
        QList<QJsonObject> retired;
        // The dumps pushed out by the full buffer go into this list with their numbers. Five more
        // than the buffer holds leaves the first five here, v from 0 to 4 with the ids d1 to d5.
        const auto results = store.recordInPlace(dumps, filings, true, false, &retired);
        QCOMPARE(results.size(), total);
        QCOMPARE(retired.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(retired.at(i).value("v").toInt(), i);
            QCOMPARE(retired.at(i).value("id").toString(), QStringLiteral("d%1").arg(i + 1));
        }
        const auto entries = store.entries(site);
        QCOMPARE(entries.size(), DevtoolsDumpStore::maxPerSite);
        QCOMPARE(entries.first().value("v").toInt(), 5);
        QCOMPARE(entries.last().value("id").toString(), QStringLiteral("d%1").arg(total));
        // Without a list the store frees them itself and keeps the same entries.
        DevtoolsDumpStore plain;
        QList<QJsonObject> again;
        for (int i = 0; i < total; ++i) again.append(QJsonObject{{"v", i}, {"site_path", dir.path()}});
        // The same number of dumps through the form without filings, where the store reads the
        // site from each dump itself.
        plain.recordInPlace(again, true, false);
        QCOMPARE(plain.entries(site).size(), DevtoolsDumpStore::maxPerSite);
        QCOMPARE(plain.entries(site).first().value("v").toInt(), 5);
    }

    // One intake batch for many sites, back and forth, and sites the store meets for the
    // first time in the middle of it (the store's table of sites grows meanwhile): each
    // dump lands with its own site, in order, numbered in turn.
    void intakeBatchesOfManySites()
    {
        DevtoolsDumpStore store;
        QTemporaryDir dir;
        QStringList sites;
        for (int i = 0; i < 40; ++i) {
            sites.append(dir.path() + QStringLiteral("/site%1").arg(i));
            QVERIFY(QDir().mkpath(sites.last()));
        }
        QList<DevtoolsDumpStore::IntakeDump> batch;
        QList<int> siteOf;
        for (int n = 0; n < 200; ++n) {
            // Runs of one site, then a jump: to an earlier site or to a new one.
            const int site = (n / 3) % 2 ? (n / 6) % 40 : (n * 7 / 5) % 40;
            // Runs of three alternate. For n from 0 to 11 the sites are 0, 1, 2, then 0, 0, 0,
            // then 8, 9, 11, then 1, 1, 1. New sites thus turn up between visits to known ones,
            // and a reference to a site held while the table grows would lead to the wrong place.
            siteOf.append(site);
            const QJsonObject dump{{"payload_type", "dump"}, {"site_path", sites.at(site)}, {"request_id", "r"}, {"n", n}};
            DevtoolsDumpStore::ParsedDump read = DevtoolsDumpStore::readForIntake(QJsonDocument(dump).toJson(QJsonDocument::Compact));
            QVERIFY(read.text);
            batch.append(DevtoolsDumpStore::IntakeDump{{}, read.text, read.filing});
        }
        const auto recorded = store.recordIntake(batch, true, false);
        QCOMPARE(recorded.size(), batch.size());
        // For each site the dumps it should hold, in the order sent. A site that never came up has
        // no entry here, and its empty list matches the empty one read from the store.
        QHash<int, QList<int>> expected;
        for (int n = 0; n < 200; ++n) {
            QVERIFY(recorded.at(n));
            QCOMPARE(recorded.at(n)->sequence, quint64(n + 1));
            QCOMPARE(recorded.at(n)->sitePath, normalizedSitePath(sites.at(siteOf.at(n))));
            expected[siteOf.at(n)].append(n);
        }
        for (int site = 0; site < 40; ++site) {
            QList<int> got;
            for (const QJsonObject& e : store.entries(sites.at(site))) {
                got.append(e.value("n").toInt());
                // The batch is the first thing this store files, so dump n has the number n + 1
                // whichever site it went to: the numbers count across sites and not within one.
                QCOMPARE(e.value("id").toString(), QStringLiteral("d%1").arg(got.last() + 1));
            }
            QCOMPARE(got, expected.value(site));
        }
    }

    // A dump prepared for filing carries its "id" member in advance; the store fills it
    // in, and adds it when the member is gone by then.
    void preparedFilingNumbersInPlace_data()
    {
        // "keys" lists the members expected after filing. A dump with a site ends with exactly one
        // "id", whether or not it came with one, and a dump without a site is left as it was.
        QTest::addColumn<QJsonObject>("dump");
        QTest::addColumn<bool>("hasSite");
        QTest::addColumn<bool>("changedAfter");   // the dump loses its "id" before filing
        QTest::addColumn<QStringList>("keys");    // after filing (keys() sorts them)
        QTest::newRow("no id of its own") << QJsonObject{{"a", 1}, {"b", 2}} << true << false << QStringList{"a", "b", "id", "site_path"};
        QTest::newRow("an id of its own") << QJsonObject{{"id", "x"}, {"a", 1}} << true << false << QStringList{"a", "id", "site_path"};
        QTest::newRow("no site") << QJsonObject{{"a", 1}} << false << false << QStringList{"a"};
        QTest::newRow("changed after preparing") << QJsonObject{{"a", 1}} << true << true << QStringList{"a", "id", "site_path", "z"};
    }

    void preparedFilingNumbersInPlace()
    {
        QFETCH(QJsonObject, dump);
        QFETCH(bool, hasSite);
        QFETCH(bool, changedAfter);
        QFETCH(QStringList, keys);
        QTemporaryDir dir;
        if (hasSite) dump.insert("site_path", dir.path());
        DevtoolsDumpStore store;
        store.reserveSequence();   // numbers start at 2: the value is the store's, not the index
        const DevtoolsDumpStore::Filing filing = DevtoolsDumpStore::prepareFiling(dump);
        QCOMPARE(filing.idIndex >= 0, hasSite);
        // Preparing puts in an empty id, or empties the dump's own, so that filing only has to
        // fill in a value at a known index and need not insert a member.
        if (hasSite) QCOMPARE(dump.value("id"), QJsonValue(QString()));
        // The filing still says index 1, where "id" stood between "a" and "site_path". With the
        // member gone that place belongs to "site_path", so a store that trusted the index without
        // looking at the key would write the number over the site.
        if (changedAfter) {
            dump.remove("id");
            dump.insert("z", 0);
        }
        QList<QJsonObject> dumps{dump};
        // Hands over the filing prepared earlier, perhaps out of date by now, in place of a fresh
        // one. The dump is numbered in the caller's list, which is what the checks below look at.
        const auto results = store.recordInPlace(dumps, {filing}, true, false);
        QCOMPARE(dumps.first().keys(), keys);
        if (hasSite) {
            QCOMPARE(dumps.first().value("id").toString(), QStringLiteral("d2"));
            QCOMPARE(results.first()->second, dumps.first());
            QCOMPARE(store.entries(dir.path()), QList<QJsonObject>{dumps.first()});
        } else {
            QVERIFY(!results.first());
        }
    }

    void studioTokens()
    {
        const QByteArray key = QByteArray(64, 'a');
        StudioSocketAuth auth(key);
        // The time is passed to verify as a number, so the test does not depend on the clock and
        // the limits can be tried exactly.
        const double now = 1'700'000'000;
        const QString origin = QStringLiteral("https://demo.test:8443");
        // Valid for 30 seconds from "now". Further down a token valid for 61 seconds is refused
        // although it has not expired: a token may not reach too far into the future.
        const QJsonObject good{{"origin", origin}, {"site", "demo"}, {"expires", now + 30}};
        QVERIFY(!auth.verify(std::nullopt, origin, "demo", now));
        QVERIFY(!auth.verify(QString::fromLatin1(sign(key, good)), std::nullopt, "demo", now));
        QVERIFY(!auth.verify(QString::fromLatin1(sign(QByteArray(64, 'b'), good)), origin, "demo", now));
        // Upper case changes both halves, the encoded claims and the hex digits, so the claims no
        // longer carry their signature.
        QVERIFY(!auth.verify(QString::fromLatin1(sign(key, good)).toUpper(), origin, "demo", now));
        QVERIFY(!auth.verify(QString::fromLatin1(sign(key, good)) + QStringLiteral(".x"), origin, "demo", now));
        QVERIFY(!auth.verify(QString(5000, u'a'), origin, "demo", now));
        QJsonObject pathOrigin = good;
        // The claim and the presented origin agree and the signature is right, yet the token is
        // refused: an origin is a scheme, a host and a port, and one with a path is not accepted
        // as such.
        pathOrigin["origin"] = origin + QStringLiteral("/path");
        QVERIFY(!auth.verify(QString::fromLatin1(sign(key, pathOrigin)), origin + QStringLiteral("/path"), "demo", now));
        QJsonObject late = good;
        late["expires"] = now + 61;
        QVERIFY(!auth.verify(QString::fromLatin1(sign(key, late)), origin, "demo", now));
        const QString token = QString::fromLatin1(sign(key, good));
        // The refusals above used this very token with a missing origin, and it still works here.
        // A failed attempt does not use it up; the first success does, as the next line shows.
        QVERIFY(auth.verify(token, origin, "demo", now));
        QVERIFY(!auth.verify(token, origin, "demo", now));   // once only
        // padded base64url is accepted as well
        const QByteArray padded = QJsonDocument(QJsonObject{{"origin", origin}, {"site", "x"}, {"expires", now + 10}})
                                      .toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding);
        QVERIFY(auth.verify(QString::fromLatin1(padded + '.' + QMessageAuthenticationCode::hash(padded, key, QCryptographicHash::Sha256).toHex()),
                            origin, "x", now));
    }

    void promptEscapes()
    {
        // Holds the three forms of escape that occur: a colour sequence, a title sequence ended by
        // BEL, and a hyperlink ended by ESC and a backslash. Only the text for display is cleaned;
        // "other" keeps its bytes, and a number stays a number.
        const QJsonObject in{{"label", "\x1b[1;31mDeploy?\x1b[0m"}, {"hint", "\x1b]0;title\x07ok"},
                             {"placeholder", "\x1b]8;;http://x\x1b\\link"}, {"yes", 1}, {"other", "\x1b[31mkept"}};
        const QJsonObject out = cleanPromptPayload(in);
        QCOMPARE(out.value("label").toString(), QStringLiteral("Deploy?"));
        QCOMPARE(out.value("hint").toString(), QStringLiteral("ok"));
        QCOMPARE(out.value("placeholder").toString(), QStringLiteral("link"));
        QCOMPARE(out.value("yes").toInt(), 1);
        QCOMPARE(out.value("other").toString(), QStringLiteral("\x1b[31mkept"));
    }

    void promptOptionLabelsCleaned()
    {
        // "default" is left as it is, because it is a value that goes back to the asking program
        // and must match it exactly. The same goes for an option given as a bare string. Of an
        // option object only the label is cleaned, and a label or hint that is no text passes
        // through.
        const QJsonObject in{{"hint", 7},
                             {"default", "\x1b[1mkeep\x1b[0m"},
                             {"options", QJsonArray{QJsonObject{{"value", "a"}, {"label", "\x1b[32mAlpha\x1b[0m"}},
                                                    QJsonObject{{"value", 2}, {"label", 3}}, "\x1b[1mraw"}}};
        const QJsonObject out = cleanPromptPayload(in);
        QCOMPARE(out.value("hint").toInt(), 7);
        QCOMPARE(out.value("default").toString(), QStringLiteral("\x1b[1mkeep\x1b[0m"));
        const QJsonArray options = out.value("options").toArray();
        QCOMPARE(options.at(0).toObject().value("label").toString(), QStringLiteral("Alpha"));
        QCOMPARE(options.at(1).toObject().value("label").toInt(), 3);
        QCOMPARE(options.at(2).toString(), QStringLiteral("\x1b[1mraw"));
    }

    // Waiters on their own threads, answered, cancelled by session and unregistered.
    void promptBridgeThreads()
    {
        PromptBridge bridge;
        bridge.registerSession("T", "shop");
        bridge.registerSession("U", "blog");
        QHash<QString, QJsonObject> answers;
        std::mutex lock;
        // Starts a waiter on a thread of its own, as request does not return before there is an
        // answer. id, token and timeout are copied into the thread since the call that started it
        // is over by then; bridge, answers and lock belong to the test and outlive it.
        auto ask = [&](QString id, QString token, double timeout) {
            return std::thread([&, id, token, timeout] {
                const QJsonObject a = bridge.request(id, token, {{"requestId", id}}, timeout);
                std::lock_guard g(lock);
                answers.insert(id, a);
            });
        };
        // A started thread need not have reached its question yet. Answering or cancelling before
        // that would test another order, so the test waits until each id is known to the bridge.
        auto waitFor = [&](const QStringList& ids) {
            return QTest::qWaitFor([&] {
                for (const QString& id : ids) if (!bridge.isWaiting(id)) return false;
                return true;
            }, 5000);
        };
        std::vector<std::thread> threads;
        threads.push_back(ask("t1", "T", 60));
        threads.push_back(ask("t2", "T", 60));
        threads.push_back(ask("u1", "U", 60));
        QVERIFY(waitFor({"t1", "t2", "u1"}));
        QVERIFY(bridge.pendingPayload("T").has_value());
        QVERIFY(!bridge.pendingPayload("V").has_value());

        // A second question under a waiting id is refused without touching the first.
        QVERIFY(!bridge.enqueue("t1", "T", {}));
        // The second question under "t1" is turned away at once with the cancelled answer. Had it
        // waited, this line would block the test for up to the 60 seconds given.
        QCOMPARE(bridge.request("t1", "T", {}, 60), PromptBridge::cancelledAnswer());

        bridge.cancelPending("T");
        // Joined before the answers are read. After that no thread writes under these ids any
        // more; "u1" is still waiting and has not written anything yet.
        threads[0].join();
        threads[1].join();
        QCOMPARE(answers.value("t1"), PromptBridge::cancelledAnswer());
        QCOMPARE(answers.value("t2"), PromptBridge::cancelledAnswer());
        QVERIFY(bridge.isWaiting("u1"));   // another session keeps waiting

        bridge.respond("u1", "production", false);
        threads[2].join();
        QCOMPARE(answers.value("u1"), (QJsonObject{{"value", "production"}, {"cancelled", false}}));

        // No value reads as null; a late answer to a gone question is ignored.
        std::thread late = ask("u2", "U", 60);
        QVERIFY(waitFor({"u2"}));
        // An undefined value has no form in JSON and would vanish from the answer. It becomes
        // null, so the waiter always finds a "value".
        bridge.respond("u2", QJsonValue(QJsonValue::Undefined), false);
        late.join();
        QCOMPARE(answers.value("u2"), (QJsonObject{{"value", QJsonValue()}, {"cancelled", false}}));
        bridge.respond("u2", "again", false);
        QVERIFY(!bridge.isWaiting("u2"));

        // Unregistering answers the waiter at once and forgets the session.
        std::thread gone = ask("u3", "U", 60);
        QVERIFY(waitFor({"u3"}));
        QElapsedTimer timer;
        timer.start();
        bridge.unregisterSession("U");
        gone.join();
        // The question itself would time out after 60 seconds with the same cancelled answer.
        // Staying well below that shows that unregistering woke the waiter.
        QVERIFY(timer.elapsed() < 30000);
        QCOMPARE(answers.value("u3"), PromptBridge::cancelledAnswer());
        QVERIFY(!bridge.siteForSession("U"));

        // An answer given before anyone waits is kept for the waiter.
        const auto pending = bridge.enqueue("t9", "T", {});
        // enqueue and await are the two halves of request. Taken apart they allow an answer to
        // arrive in between, on one thread and in a fixed order.
        QVERIFY(pending);
        bridge.respond("t9", true, false);
        QCOMPARE(bridge.await("t9", pending, 60), (QJsonObject{{"value", true}, {"cancelled", false}}));
        QVERIFY(!bridge.isWaiting("t9"));
    }

    void promptBridgeTimesOut()
    {
        PromptBridge bridge;
        // The session was not registered and nobody answers, so the short timeout runs out. A
        // timeout gives a null value with "cancelled" set, the same form as a cancelled question.
        const QJsonObject answer = bridge.request(QStringLiteral("r"), QStringLiteral("t"), {}, 0.05);
        QCOMPARE(answer, (QJsonObject{{"value", QJsonValue()}, {"cancelled", true}}));
        bridge.respond(QStringLiteral("r"), 1, false);   // nobody waits any more: no effect
        QVERIFY(!bridge.isWaiting(QStringLiteral("r")));
    }

    void workspaceHosts()
    {
        // Port and ending are taken off and the rest is put in lower case. The host in the next
        // line ends in a dot, so it does not end in ".test" and comes back unchanged.
        QCOMPARE(siteNameFromHost(QStringLiteral("Feature.Shop.TEST:8080"), QStringLiteral("test")), QStringLiteral("feature.shop"));
        QCOMPARE(siteNameFromHost(QStringLiteral("shop.test."), QStringLiteral("test")), QStringLiteral("shop.test."));
        // The listed hosts are compared without regard to case, and the empty entry matches
        // nothing. A listed host itself is no sub-domain of its own, as the next line shows.
        QVERIFY(isSubdomainOfListedHost(QStringLiteral("feature.shop"), {"", "Shop"}));
        QVERIFY(!isSubdomainOfListedHost(QStringLiteral("shop"), {"shop"}));
        const auto r = WorkspaceServeResult::fromCliOutput(QStringLiteral("x\n{\"workspace\":{\"served\":true,\"url\":\"http://a\"}}\nERROR: it broke\n"));
        // The final ERROR line is the answer; the JSON line before it does not count.
        QVERIFY(!r.served);
        QCOMPARE(r.url, std::nullopt);
        QCOMPARE(r.error, std::optional<QString>(QStringLiteral("it broke")));
        // An event name that is not known gives no event at all, so nothing is reported for it.
        QVERIFY(!WorkspaceCLIEvent::fromJson({{"event", "rename"}}));
        const auto e = WorkspaceCLIEvent::fromJson({{"event", "create"}, {"source", "mcp"}, {"database", "clone"}});
        QCOMPARE(e->analyticsProperties(false), (QVariantMap{{"source", "mcp"}, {"studio", "0"}, {"database", "clone"}}));
        // A database choice belongs to creating a workspace; on a delete event the field is
        // dropped even when the caller sends it.
        QVERIFY(!WorkspaceCLIEvent::fromJson({{"event", "delete"}, {"database", "clone"}})->database);
    }

    void mailQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("subject");
        // The same rules as for the dumps with a higher ceiling: zero, negative numbers and text
        // fall back to 50, and anything above 500 is cut to 500.
        QTest::newRow("none") << "" << 50 << "";
        QTest::newRow("zero") << "limit=0" << 50 << "";
        QTest::newRow("minus") << "limit=-3" << 50 << "";
        QTest::newRow("abc") << "limit=abc" << 50 << "";
        QTest::newRow("501") << "limit=501" << 500 << "";
        QTest::newRow("huge") << "limit=100000" << 500 << "";
        QTest::newRow("plus seven") << "limit=%2B7" << 7 << "";
        // This row and the next two tell the spellings apart: a plus and "%20" are both a blank,
        // and only "%2B" gives a plus sign.
        QTest::newRow("plus blank") << "subject=Hello+World" << 50 << "Hello World";
        QTest::newRow("percent blank") << "subject=Hello%20World" << 50 << "Hello World";
        QTest::newRow("encoded plus") << "subject=Hello%2BWorld" << 50 << "Hello+World";
        QTest::newRow("blank keeps earlier") << "subject=a&subject=%20%20" << 50 << "a";
    }

    void mailQuery()
    {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(QString, subject);
        QueryItems items;
        for (const QString& part : query.split(u'&', Qt::SkipEmptyParts)) items.append({part.section(u'=', 0, 0), part.section(u'=', 1)});
        const MailCLIQuery q = MailCLIQuery::fromQueryItems(items);
        QCOMPARE(q.limit, limit);
        QCOMPARE(q.subject.value_or(QString()), subject);
    }

    void mailSince()
    {
        const QDateTime t = QDateTime::fromString(QStringLiteral("2025-03-01T09:30:00Z"), Qt::ISODate);
        // One moment in five spellings has to give the same time: seconds since 1970, ISO with and
        // without fractions of a second, and another offset, where 10:30 at +01:00 is 09:30 UTC. A
        // bare date is refused, since it names no moment without a time zone.
        QCOMPARE(MailCLIQuery::parseSince(QString::number(t.toSecsSinceEpoch())), std::optional(t));
        QCOMPARE(MailCLIQuery::parseSince(QStringLiteral("2025-03-01T09:30:00Z")), std::optional(t));
        QCOMPARE(MailCLIQuery::parseSince(QStringLiteral("2025-03-01T09:30:00.000Z")), std::optional(t));
        QCOMPARE(MailCLIQuery::parseSince(QStringLiteral("2025-03-01T10:30:00+01:00")), std::optional(t));
        QVERIFY(!MailCLIQuery::parseSince(QStringLiteral("2023-11-14")));
        QVERIFY(!MailCLIQuery::parseSince(QStringLiteral("yesterday")));
        // The stored form has the prefix "id_" and no blanks around it. An id that already has the
        // prefix is left alone, so applying the function twice does no harm, and externalMailId
        // takes the prefix off again.
        QCOMPARE(storedMailId(QStringLiteral(" abc\n")), QStringLiteral("id_abc"));
        QCOMPARE(storedMailId(QStringLiteral("id_abc")), QStringLiteral("id_abc"));
        QCOMPARE(externalMailId(QStringLiteral("id_abc")), QStringLiteral("abc"));
    }

    void mailFolderRemovalStaysInside()
    {
        QTemporaryDir dir;
        const QString mail = dir.path() + QStringLiteral("/mail/");
        QDir().mkpath(mail + QStringLiteral("abc"));
        QDir().mkpath(dir.path() + QStringLiteral("/precious"));
        QFile(dir.path() + QStringLiteral("/precious/file")).open(QIODevice::WriteOnly);
        // A link inside the mail folder that leads out of it. Removing it has to take away the
        // link and leave the folder behind it with its file, which the check after the removal
        // looks for.
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/precious"), mail + QStringLiteral("evil")));
        // Names that lead out of the mail folder are refused before anything is touched, whether
        // they go up and into a neighbour or just up. A folder that is not there gives false as
        // well, at the end.
        QVERIFY(!removeMailFolder(mail, QStringLiteral("../precious")));
        QVERIFY(!removeMailFolder(mail, QStringLiteral("..")));
        QVERIFY(removeMailFolder(mail, QStringLiteral("evil")));   // only the link goes
        QVERIFY(QFile::exists(dir.path() + QStringLiteral("/precious/file")));
        QVERIFY(removeMailFolder(mail, QStringLiteral("abc")));
        QVERIFY(!QFile::exists(mail + QStringLiteral("abc")));
        QVERIFY(!removeMailFolder(mail, QStringLiteral("missing")));
    }

    void localDomainHosts_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("tld");
        QTest::addColumn<bool>("local");
        // A host is local when it has at least one label in front of the configured ending, with
        // an optional port made of digits. The refused rows each break one part of that: no label,
        // the ending somewhere in the middle, a longer last label, or a port that is empty or no
        // number.
        QTest::newRow("site") << QByteArray("demo.test") << "test" << true;
        QTest::newRow("site with port") << QByteArray("demo.test:8080") << "test" << true;
        QTest::newRow("capitals") << QByteArray("Demo.TEST") << "test" << true;
        QTest::newRow("sub-domain") << QByteArray("feature.demo.test") << "test" << true;
        QTest::newRow("other tld") << QByteArray("demo.local") << "local" << true;
        QTest::newRow("tld alone") << QByteArray("test") << "test" << false;
        QTest::newRow("dot and tld") << QByteArray(".test") << "test" << false;
        QTest::newRow("tld in the middle") << QByteArray("demo.test.evil.example") << "test" << false;
        QTest::newRow("longer label") << QByteArray("demo.testx") << "test" << false;
        QTest::newRow("port not a number") << QByteArray("demo.test:abc") << "test" << false;
        QTest::newRow("empty port") << QByteArray("demo.test:") << "test" << false;
        QTest::newRow("ipv6 literal") << QByteArray("[::1]:2304") << "test" << false;
        // Without a configured ending nothing is local. An empty ending would otherwise be found
        // at the end of every host.
        QTest::newRow("no tld configured") << QByteArray("demo.test") << "" << false;
        QTest::newRow("empty") << QByteArray() << "test" << false;
    }

    void localDomainHosts()
    {
        QFETCH(QByteArray, host);
        QFETCH(QString, tld);
        QFETCH(bool, local);
        QCOMPARE(isLocalDomainHost(host, tld), local);
    }

    // The intake reads the dump settings for every batch from a cached copy: a change
    // of the settings file, and its removal, still reach it.
    void defaultEnvironmentFollowsSettingsFile()
    {
        QTemporaryDir dir;
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        // Points the settings at an empty temporary folder, so the test neither reads nor changes
        // the user's own. The old value is put back at the end, as later tests run in the same
        // process. The environment object is created after this, since it looks the path up for
        // itself.
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        const QString path = dir.path() + QStringLiteral("/Zenk/Zenk.conf");
        DefaultApiEnvironment env;
        // Read once while there is no file, which gives the defaults and fills the cached copy.
        // The later checks thus show that a copy made without a file gives way when one appears.
        QVERIFY(!env.preservePayloads());
        QVERIFY(env.hiddenDumpKindNames().isEmpty());
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("dumps_preserve_payloads"), true);
            settings.setValue(QStringLiteral("dumps_hidden_kinds"), QStringList{QStringLiteral("queries"), QStringLiteral("logs")});
        }
        // The change does not reach the cached copy at the instant of writing, so the test asks
        // again for up to 5 seconds. The file was written when the settings object of the block
        // above was destroyed, which is what the block is for.
        QVERIFY(QTest::qWaitFor([&] { return env.preservePayloads(); }, 5000));
        QCOMPARE(env.hiddenDumpKindNames(), (QStringList{QStringLiteral("queries"), QStringLiteral("logs")}));
        {
            QSettings settings(path, QSettings::IniFormat);
            // Writes one key only. The other setting stays in the file, and the check below that
            // payloads are still preserved shows that the reload takes in the whole file and not
            // just what changed.
            settings.setValue(QStringLiteral("dumps_hidden_kinds"), QStringList{QStringLiteral("cache")});
        }
        QVERIFY(QTest::qWaitFor([&] { return env.hiddenDumpKindNames() == QStringList{QStringLiteral("cache")}; }, 5000));
        QVERIFY(env.preservePayloads());
        QVERIFY(QFile::remove(path));
        QVERIFY(QTest::qWaitFor([&] { return !env.preservePayloads(); }, 5000));
        QVERIFY(env.hiddenDumpKindNames().isEmpty());
        qputenv("XDG_CONFIG_HOME", before);
    }

    void cookies_data()
    {
        // An empty cookie and a missing one are different results, so "-" marks the missing one in
        // the table and an empty value means that the cookie is there without content.
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");   // "-": no such cookie
        QTest::newRow("alone") << QByteArray("zenk_page=abc") << QByteArray("abc");
        QTest::newRow("among others") << QByteArray("a=b; zenk_page=abc; c=d") << QByteArray("abc");
        QTest::newRow("blanks around") << QByteArray(" zenk_page = abc ;x=y") << QByteArray("abc");
        QTest::newRow("empty value") << QByteArray("a=b;zenk_page=") << QByteArray("");
        QTest::newRow("first wins") << QByteArray("zenk_page=1; zenk_page=2") << QByteArray("1");
        // The name has to match in full. Searching the header for "zenk_page=" would find it here
        // and also in the row where it is part of another cookie's value.
        QTest::newRow("longer name") << QByteArray("xzenk_page=abc") << QByteArray("-");
        QTest::newRow("name only") << QByteArray("zenk_page") << QByteArray("-");
        QTest::newRow("value holds the name") << QByteArray("a=zenk_page=abc") << QByteArray("-");
        QTest::newRow("empty header") << QByteArray() << QByteArray("-");
    }

    void cookies()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        const auto found = cookieValue(header, "zenk_page");
        if (value == "-") QVERIFY(!found);
        else QCOMPARE(found.value_or("-").toByteArray(), value);
    }

    // Runs this program again in its child mode, where runSharedServerChild prints a line at each
    // of the two ends, and checks that they come in that order. It takes a process of its own,
    // because the end of the application object cannot be watched from a test that still needs
    // one. An empty text means success; otherwise it says what went wrong.
    void theSharedServerEndsBeforeTheApplicationObject()
    {
        // Its mail store closes its database while Qt's SQL layer is still there.
        const QString failure = test::runsOwnModeInOrder(QString::fromLatin1(kSharedServerChild), "the server ended",
                                                         "the application ended");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

int main(int argc, char* argv[])
{
    // With the child's argument the program runs runSharedServerChild and no tests; without it the
    // tests of the class run as usual. The check has to come before any application object exists,
    // because the child makes its own and watches it end.
    return test::guilessMainWithOwnMode<TestApiUnits>(argc, argv, kSharedServerChild, runSharedServerChild);
}

#include "tst_api_units.moc"
