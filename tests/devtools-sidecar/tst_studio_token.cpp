// The studio page's token minter (resources/studio-widget/token.php), run by the PHP
// interpreter with the request a PHP-FPM pool would give it, and its tokens checked by
// the API server's own verifier.
#include "api/StudioSocketAuth.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Goes both into the key file that PHP reads and into StudioSocketAuth, so a token verifies only
// if the two sides use these same bytes alike.
const QByteArray kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The status stays 0 when PHP gives no usable answer; no data row expects 0, so such a run fails
// at the status comparison.
struct Minted {
    int status = 0;
    QJsonObject body;
    QJsonObject headers;
};

// Runs zenk_studio_mint in a separate PHP process: the script path travels as an argument, the
// request as JSON on stdin, and the result returns as one JSON object on stdout.
Minted mint(const QJsonObject& server, const QString& keyFile, double now, const QStringList& procFiles, int uid) {
    QProcess php;
    // The arguments go to PHP as a list, without a shell, so the dollar signs in the inline code
    // arrive unexpanded.
    php.start("php", {"-r",
                      "require $argv[1]; $in = json_decode(stream_get_contents(STDIN), true);"
                      "[$s, $h, $b] = zenk_studio_mint($in['server'], $in['key'], $in['now'], $in['proc'], $in['uid']);"
                      "echo json_encode(['status' => $s, 'headers' => $h, 'body' => json_decode($b, true)]);",
                      QStringLiteral(ZENK_STUDIO_WIDGET_DIR "/token.php")});
    php.write(QJsonDocument(QJsonObject{{"server", server}, {"key", keyFile}, {"now", now},
                                        {"proc", QJsonArray::fromStringList(procFiles)}, {"uid", uid}}).toJson());
    // stream_get_contents reads until end of input, so without this close PHP would still be
    // waiting when the 20 seconds run out.
    php.closeWriteChannel();
    php.waitForFinished(20000);
    const QJsonObject out = QJsonDocument::fromJson(php.readAllStandardOutput()).object();
    // Output that is not a JSON object, or none at all, parses to an empty object; PHP's error
    // stream is then the clue to the cause.
    if (out.isEmpty())
        qWarning() << php.readAllStandardError();
    return {out.value("status").toInt(), out.value("body").toObject(), out.value("headers").toObject()};
}

// A /proc/net/tcp line for a connection from `local` to `remote` (already in the
// table's hex form) owned by `uid`.
QByteArray procLine(const QByteArray& local, const QByteArray& remote, int uid) {
    // Split on whitespace, the uid is the eighth field; the columns before it must stay in place
    // for a reader that counts them.
    return "   3: " + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000  " + QByteArray::number(uid)
        + "        0 123456 1 0000000000000000 20 4 30 10 -1\n";
}

const QByteArray kHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

} // namespace

class TestStudioToken : public QObject {
    Q_OBJECT
private slots:
    void mintsOnlyForItsOwnUser_data();
    void mintsOnlyForItsOwnUser();
};

// Each row gives only its differences from the default request built in the test body, so a
// refusal row starts from a request that would otherwise be granted.
void TestStudioToken::mintsOnlyForItsOwnUser_data() {
    QTest::addColumn<QJsonObject>("overrides");  // request values replacing the defaults (null removes)
    QTest::addColumn<QString>("proc");            // which socket table lists the client: v4, v6, other-user, none
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("origin");          // the origin the token is for, when minted
    QTest::addColumn<QString>("socketSite");      // the socket's site when it is not the host's
    // Over http a browser sends no fetch metadata; the page names itself in its Referer.
    QTest::newRow("the site's own page over http") << QJsonObject() << "v4" << true << 200 << "http://shop.test" << "";
    // The expected origin keeps the port, while the expected site, taken from the host, drops it:
    // feat.shop.test.
    QTest::newRow("https on its own port")
        << QJsonObject{{"HTTPS", "on"}, {"HTTP_HOST", "feat.shop.test:8443"}, {"HTTP_SEC_FETCH_SITE", "same-origin"},
                       {"HTTP_REFERER", QJsonValue::Null}}
        << "v4" << true << 200 << "https://feat.shop.test:8443" << "";
    QTest::newRow("client on an IPv6 socket") << QJsonObject() << "v6" << true << 200 << "http://shop.test" << "";
    QTest::newRow("matching Origin header, no Referer")
        << QJsonObject{{"HTTP_ORIGIN", "http://shop.test"}, {"HTTP_REFERER", QJsonValue::Null}} << "v4" << true << 200
        << "http://shop.test" << "";
    // The default Referer still matches here, so the refusal shows that a good Referer does not
    // outweigh the fetch metadata.
    QTest::newRow("same-site, not same-origin") << QJsonObject{{"HTTP_SEC_FETCH_SITE", "same-site"}} << "v4" << true << 403 << "" << "";
    QTest::newRow("cross-site") << QJsonObject{{"HTTP_SEC_FETCH_SITE", "cross-site"}} << "v4" << true << 403 << "" << "";
    QTest::newRow("neither fetch metadata, Origin nor Referer") << QJsonObject{{"HTTP_REFERER", QJsonValue::Null}} << "v4" << true
                                                                << 403 << "" << "";
    QTest::newRow("Referer of another site") << QJsonObject{{"HTTP_REFERER", "http://evil.test/page"}} << "v4" << true << 403 << ""
                                             << "";
    QTest::newRow("Referer of the site on another port")
        << QJsonObject{{"HTTP_REFERER", "http://shop.test:8080/zenk-studio/"}} << "v4" << true << 403 << "" << "";
    QTest::newRow("Referer of the site's https twin")
        << QJsonObject{{"HTTP_REFERER", "https://shop.test/zenk-studio/"}} << "v4" << true << 403 << "" << "";
    QTest::newRow("Referer naming the site as a user name")
        << QJsonObject{{"HTTP_REFERER", "http://shop.test@evil.test/"}} << "v4" << true << 403 << "" << "";
    QTest::newRow("foreign Origin header") << QJsonObject{{"HTTP_ORIGIN", "http://evil.test"}} << "v4" << true << 403 << "" << "";
    QTest::newRow("not a .test host") << QJsonObject{{"HTTP_HOST", "example.com"}} << "v4" << true << 403 << "" << "";
    QTest::newRow("POST") << QJsonObject{{"REQUEST_METHOD", "POST"}} << "v4" << true << 405 << "" << "";
    QTest::newRow("another user's browser") << QJsonObject() << "other-user" << true << 403 << "" << "";
    QTest::newRow("socket not listed") << QJsonObject() << "none" << true << 403 << "" << "";
    QTest::newRow("remote client") << QJsonObject{{"REMOTE_ADDR", "192.168.1.20"}} << "v4" << true << 403 << "" << "";
    // The query changes only the site the token is bound to; the origin is still that of the page.
    QTest::newRow("the dashboard's socket") << QJsonObject{{"QUERY_STRING", "for=dashboard"}} << "v4" << true << 200
                                            << "http://shop.test" << "__zenk-build__";
    QTest::newRow("another page's socket") << QJsonObject{{"QUERY_STRING", "for=studio&x=1"}} << "v4" << true << 200
                                           << "http://shop.test" << "";
    QTest::newRow("the dashboard's, cross-site")
        << QJsonObject{{"QUERY_STRING", "for=dashboard"}, {"HTTP_SEC_FETCH_SITE", "cross-site"}} << "v4" << true << 403 << "" << "";
    QTest::newRow("studio not running") << QJsonObject() << "v4" << false << 503 << "" << "";
}

void TestStudioToken::mintsOnlyForItsOwnUser() {
    QFETCH(QJsonObject, overrides);
    QFETCH(QString, proc);
    QFETCH(bool, withKey);
    QFETCH(int, status);
    QFETCH(QString, origin);
    QFETCH(QString, socketSite);
    QTemporaryDir dir;
    // Serves both as the owner written in the socket table and as the uid given to the minter; the
    // other-user rows differ from it by 1000.
    const int me = static_cast<int>(::geteuid());
    QJsonObject server{{"REQUEST_METHOD", "GET"}, {"HTTP_HOST", "shop.test"}, {"HTTP_REFERER", "http://shop.test/zenk-studio/"},
                       {"REMOTE_ADDR", "127.0.0.1"}, {"REMOTE_PORT", "51234"}, {"SERVER_ADDR", "127.0.0.1"}, {"SERVER_PORT", "80"}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (it.value().isNull())
            server.remove(it.key());
        else
            server.insert(it.key(), it.value());
    }
    // Has to follow the overrides and precede server4, which turns this port into the table's hex
    // form.
    if (server.value("HTTPS").toString() == u"on")
        server.insert("SERVER_PORT", "8443");
    // 127.0.0.1:51234 -> 127.0.0.1:<server port>, in the tables' hex forms.
    const QByteArray client4 = "0100007F:C822";
    // Port 80 becomes "50" and is padded to "0050"; 8443 becomes "20FB". The table's port field is
    // four uppercase digits wide.
    const QByteArray server4 = "0100007F:" + QByteArray::number(server.value("SERVER_PORT").toString().toInt(), 16).toUpper().rightJustified(4, '0');
    const QByteArray client6 = "0000000000000000FFFF00000100007F:C822";
    // Skips the nine characters of "0100007F:" to reuse just the port digits.
    const QByteArray server6 = "0000000000000000FFFF00000100007F:" + server4.mid(9);
    QByteArray tcp = kHeader, tcp6 = kHeader;
    // The server's end of the same connection always belongs to the web server's user.
    tcp += procLine(server4, client4, 33);
    // "none" matches no branch, which leaves only the server's end of the connection in the
    // tables.
    if (proc == u"v4")
        tcp += procLine(client4, server4, me);
    else if (proc == u"other-user")
        tcp += procLine(client4, server4, me + 1000);
    else if (proc == u"v6")
        tcp6 += procLine(client6, server6, me);
    QFile t4(dir.filePath("tcp")), t6(dir.filePath("tcp6"));
    QVERIFY(t4.open(QIODevice::WriteOnly) && t6.open(QIODevice::WriteOnly));
    t4.write(tcp);
    t6.write(tcp6);
    // Closing flushes the buffered text, so the PHP process finds complete tables.
    t4.close();
    t6.close();
    const QString keyFile = dir.filePath("key");
    // Without a key the path is still passed to the minter, but no file exists there.
    if (withKey) {
        QFile k(keyFile);
        QVERIFY(k.open(QIODevice::WriteOnly));
        k.write(kKey);
    }
    // A fixed time keeps the expiry checks independent of the real clock; the quarter second is
    // exact in a double.
    const double now = 1765800000.25;
    const Minted m = mint(server, keyFile, now, {t4.fileName(), t6.fileName()}, me);
    QCOMPARE(m.status, status);
    // Checked before the branch on status, so refusals must carry the header too.
    QCOMPARE(m.headers.value("Cache-Control").toString(), QStringLiteral("no-store"));
    QVERIFY(!m.headers.contains("Access-Control-Allow-Origin"));
    if (status != 200) {
        QVERIFY(!m.body.contains("token"));
        // The page shows why it was refused.
        QVERIFY(!m.body.value("error").toString().isEmpty());
        return;
    }
    const QString token = m.body.value("token").toString();
    const QString site = m.body.value("site").toString();
    QCOMPARE(site, socketSite.isEmpty() ? server.value("HTTP_HOST").toString().section(':', 0, 0) : socketSite);
    // One verifier serves all four calls, since the last check depends on it remembering the token
    // it accepted.
    zenk::StudioSocketAuth auth(kKey);
    // The two refusals come first on purpose: the acceptance after them also shows that a failed
    // attempt does not use the token up.
    QVERIFY(!auth.verify(token, QStringLiteral("http://other.test"), site, now + 1));
    QVERIFY(!auth.verify(token, origin, site, now + 56));  // expired
    QVERIFY(auth.verify(token, origin, site, now + 1));
    // Origin and site are unchanged and the time is well short of the expired case, leaving the
    // earlier use as the reason for refusal.
    QVERIFY(!auth.verify(token, origin, site, now + 2));   // once only
}

QTEST_GUILESS_MAIN(TestStudioToken)
#include "tst_studio_token.moc"
