// The saved integrations: the property-list file, the list's replace-or-append rule, the
// file's mode, the broken file kept aside, and the callback router of the sign-ins.
#include "integrations/oauth/Integration.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/oauth/OAuthCallbackRouter.h"
#include "integrations/oauth/ServiceHosts.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace zenk;

namespace {

// The ids are in upper case without braces because decodesFixtures compares idText() with firstId
// letter for letter and searches the encoded bytes for it. Another spelling of the same UUID would
// fail there.
const char *const firstId = "0B8F6C1E-7A33-4C8E-9D2B-5E4B8F1A2C3D";
const char *const secondId = "5D6E7F80-1A2B-4C3D-8E9F-A0B1C2D3E4F5";

// Builds one record with its required keys. The extra bytes go in raw just before the closing tag,
// so they must be whole key and value pairs, already escaped. Without refreshToken the record is
// incomplete, which is what the broken-file tests need.
QByteArray element(const char *id, const QByteArray &extra, bool withRefresh = true)
{
    QByteArray xml = "<dict><key>id</key><string>" + QByteArray(id)
        + "</string><key>type</key><string>brennock</string>"
          "<key>name</key><string>Ada</string><key>email</key><string>ada@example.test</string>"
          "<key>userId</key><integer>42</integer><key>accessToken</key><string>access-1</string>";
    if (withRefresh)
        xml += "<key>refreshToken</key><string>refresh-1</string>";
    return xml + extra + "</dict>";
}

// Wraps finished records in a property list whose top level is an array. Empty input gives an
// empty array, which is a valid file with no records.
QByteArray plist(const QByteArray &elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><array>"
        + elements + "</array></plist>\n";
}

// The parent folder is made first, since opening a file does not create it. The bytes are flushed
// when the QFile goes out of scope, so a model built after the call reads the whole file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty bytes, so the waiting loops can poll a path that
// does not exist yet.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets no id. The tests count on a default-constructed Integration bringing its own, since two
// records made here must end up as two entries in the list.
Integration makeIntegration(const QString &email, const QString &token)
{
    Integration integration;
    integration.email = email;
    integration.accessToken = token;
    return integration;
}

} // namespace

// Each test that touches the disk works in its own temporary folder, so no saved list carries over
// to the next. Changes made through the model are awaited with waitFor, because a save or removal
// need not have finished when the call returns.
class IntegrationsStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesFixtures_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");          // -1: the load fails
        QTest::addColumn<bool>("hasOptional");

        // The three optional keys come and go together, so the single hasOptional flag can stand
        // for all of them.
        const QByteArray optional = "<key>expiresAt</key><date>2026-03-01T12:00:00Z</date>"
                                    "<key>organizationSlug</key><string>acme</string>"
                                    "<key>organizationName</key><string>Acme</string>";
        QTest::newRow("complete element") << plist(element(firstId, optional)) << 1 << true;
        QTest::newRow("optional keys missing") << plist(element(firstId, {})) << 1 << false;
        // One incomplete record fails the whole load: the first record is good, yet the expected
        // result is a failure and not a list of one.
        QTest::newRow("second lacks refreshToken")
            << plist(element(firstId, {}) + element(secondId, {}, false)) << -1 << false;
        // The type of a value counts as well as its text: 42 as a string is refused, not
        // converted.
        QTest::newRow("userId as text")
            << plist(element(firstId, {}).replace("<integer>42</integer>", "<string>42</string>")) << -1 << false;
        QTest::newRow("id not a UUID") << plist(element("not-a-uuid", {})) << -1 << false;
        QTest::newRow("top level is a dictionary")
            << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>") << -1 << false;
        QTest::newRow("not a property list") << QByteArray("{\"id\": 1}") << -1 << false;
        // An empty array is a successful load of zero records, which must stay distinct from the
        // failures marked -1.
        QTest::newRow("empty array") << plist({}) << 0 << false;
    }

    void decodesFixtures()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        QFETCH(bool, hasOptional);
        const auto decoded = decodeIntegrations(file);
        // A count of 0 expects a value and -1 expects none. The early returns below keep first()
        // from being called on a missing or empty list.
        QCOMPARE(decoded.has_value(), count >= 0);
        if (count < 0)
            return;
        QCOMPARE(decoded->size(), count);
        if (count == 0)
            return;
        const Integration &one = decoded->first();
        QCOMPARE(one.idText(), QString::fromLatin1(firstId));
        QCOMPARE(one.userId, 42);
        QCOMPARE(one.refreshToken, QStringLiteral("refresh-1"));
        QCOMPARE(one.expiresAt.has_value(), hasOptional);
        QCOMPARE(one.organizationSlug.has_value(), hasOptional);
        if (hasOptional) {
            QCOMPARE(*one.expiresAt, QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
            QCOMPARE(*one.organizationName, QStringLiteral("Acme"));
        }
        // Encoding writes back exactly the keys that have values.
        const QByteArray again = encodeIntegrations(*decoded);
        QCOMPARE(again.contains("<key>organizationSlug</key>"), hasOptional);
        QCOMPARE(again.contains("<key>expiresAt</key>"), hasOptional);
        QVERIFY(again.contains(firstId));
        // The second decoding shows that nothing is lost on the way. In rows without the optional
        // keys it compares two empty optionals, so an absent value must come back absent, not as
        // an empty string or date.
        const auto round = decodeIntegrations(again);
        QVERIFY(round.has_value());
        QCOMPARE(round->first().expiresAt, one.expiresAt);
        QCOMPARE(round->first().organizationSlug, one.organizationSlug);
    }

    void equalityGoesByIdAndEmail()
    {
        Integration a = makeIntegration(QStringLiteral("a@example.test"), QStringLiteral("t1"));
        // The copy shares the id of a, so only the fields changed below can make the two differ.
        // Equal records must also hash alike, or hashed containers would hold both.
        Integration b = a;
        b.accessToken = QStringLiteral("t2");
        b.organizationSlug = QStringLiteral("other");
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        b.email = QStringLiteral("b@example.test");
        QVERIFY(!(a == b));
    }

    void saveReplacesByIdOrAppends()
    {
        QTemporaryDir dir;
        // The config folder does not exist yet, so the first save has to create it. The mode check
        // on the folder at the end depends on that.
        const QString path = dir.filePath(QStringLiteral("config/integrations.plist"));
        IntegrationViewModel model(path);
        const Integration first = makeIntegration(QStringLiteral("a@example.test"), QStringLiteral("t1"));
        const Integration second = makeIntegration(QStringLiteral("b@example.test"), QStringLiteral("t2"));
        model.saveIntegration(first);
        model.saveIntegration(second);
        QVERIFY(zenk::test::waitFor([&] { return model.integrations().size() == 2; }));

        // Same id, other e-mail: unequal records, yet the same entry.
        Integration renewed = first;
        renewed.email = QStringLiteral("new@example.test");
        renewed.accessToken = QStringLiteral("t3");
        model.saveIntegration(renewed);
        // Waiting on first() also checks the position: the renewed record replaces the old one in
        // place instead of moving to the end.
        QVERIFY(zenk::test::waitFor([&] { return model.integrations().first().accessToken == QLatin1String("t3"); }));
        QCOMPARE(model.integrations().size(), 2);
        QCOMPARE(model.integrations().last().id, second.id);

        // A second model on the same path sees only what reached the disk. It is built right after
        // the wait, so the file must already be written when the list shows t3.
        IntegrationViewModel reread(path);
        QCOMPARE(reread.integrations().size(), 2);
        QCOMPARE(reread.integrations().first().email, QStringLiteral("new@example.test"));
        QCOMPARE(reread.integrations().last().accessToken, QStringLiteral("t2"));

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600,
        // readable and writable by its owner alone.
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("config"))).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
    }

    void removingAnAbsentRecordWritesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("integrations.plist"));
        writeFile(path, plist(element(firstId, {})));
        IntegrationViewModel model(path);
        QCOMPARE(model.integrations().size(), 1);
        const QByteArray before = readFile(path);
        QSignalSpy changed(&model, &IntegrationViewModel::integrationsChanged);
        // This record has an id and an e-mail that are not in the list, so there is nothing to
        // remove.
        model.removeIntegration(makeIntegration(QStringLiteral("x@example.test"), {}));
        // The absence of an event cannot be waited for, so the event loop runs for 50 ms to let a
        // late signal or write show itself before the checks.
        QTest::qWait(50);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(readFile(path), before);

        model.removeIntegration(model.integrations().first());
        QVERIFY(zenk::test::waitFor([&] { return model.integrations().isEmpty(); }));
        QVERIFY(!readFile(path).contains(firstId));
    }

    void brokenFileIsKeptAsideBeforeTheNextSave()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("integrations.plist"));
        // The first record is complete and only the second is not. The list still loads empty, so
        // a save that simply overwrote the file would lose a good record.
        const QByteArray broken = plist(element(firstId, {}) + element(secondId, {}, false));
        writeFile(path, broken);
        IntegrationViewModel model(path);
        QVERIFY(model.integrations().isEmpty());
        QCOMPARE(readFile(path), broken); // loading alone changes nothing

        model.saveIntegration(makeIntegration(QStringLiteral("a@example.test"), QStringLiteral("t1")));
        QVERIFY(zenk::test::waitFor([&] { return QFile::exists(path + QStringLiteral(".unreadable")); }));
        QCOMPARE(readFile(path + QStringLiteral(".unreadable")), broken);
        // While the new file is missing or undecodable, value_or counts it as zero records and the
        // wait goes on. The final size is 1: the new record alone, with nothing merged from the
        // broken file.
        QVERIFY(zenk::test::waitFor([&] { return decodeIntegrations(readFile(path)).value_or(QList<Integration>()).size() == 1; }));
    }

    void routerHandsTheQueryToTheFlowOfItsState()
    {
        OAuthCallbackRouter router;
        QVariantMap received;
        int calls = 0;
        QVERIFY(router.registerFlow(QStringLiteral("abc123"), [&](const QVariantMap &query) {
            received = query;
            ++calls;
        }));
        // An empty state cannot be registered, so an address without a state, like the second case
        // below, has no flow to match.
        QVERIFY(!router.registerFlow(QString(), [](const QVariantMap &) {}));

        struct Case
        {
            const char *url;
            bool routed;
        };
        // The order matters. The refused addresses come first, while abc123 is still registered,
        // so the wrong scheme or host is what stops them. The fifth uses the flow up, and the
        // sixth then fails although its state was right.
        const Case cases[] = {
            {"zenk://oauth?code=c1&state=unknown", false},
            {"zenk://oauth?code=c1", false},
            {"zenk://settings?code=c1&state=abc123", false},
            {"https://oauth?code=c1&state=abc123", false},
            {"zenk://oauth?code=c%2B1&state=abc123", true},
            {"zenk://oauth?code=c2&state=abc123", false}, // the flow is gone after its callback
        };
        for (const Case &c : cases)
            QVERIFY2(router.route(QString::fromLatin1(c.url)) == c.routed, c.url);
        QCOMPARE(calls, 1);
        // The handler gets decoded values: c%2B1 arrives as c+1, with the plus sign neither left
        // encoded nor turned into a blank.
        QCOMPARE(received.value(QStringLiteral("code")).toString(), QStringLiteral("c+1"));

        QVERIFY(router.registerFlow(QStringLiteral("later"), [&](const QVariantMap &) { ++calls; }));
        QVERIFY(router.cancelFlow(QStringLiteral("later")));
        QVERIFY(!router.route(QStringLiteral("zenk://oauth?code=x&state=later")));
        // Had the cancelled handler run, the count would be 2.
        QCOMPARE(calls, 1);
    }

    void onlyHttpsOrLoopbackHostsCarryTokens_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://brennock.example.test" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080" << true;
        QTest::newRow("http localhost") << "http://localhost:8080" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:8080" << true;
        QTest::newRow("http elsewhere") << "http://brennock.example.test" << false;
        // Plain http is accepted for this machine only. An address on the local network is refused
        // like any other host, since the token would cross the network unencrypted.
        QTest::newRow("http private address") << "http://192.168.1.2" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }

    void onlyHttpsOrLoopbackHostsCarryTokens()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(ServiceHosts::isAllowed(QUrl(url)), allowed);
    }

    void environmentOverridesTheHost()
    {
        // The trailing slash is deliberate: the expected host below has none, so the override is
        // normalised before paths are added to it.
        qputenv("ZENK_BRENNOCK_URL", "http://127.0.0.1:4321/");
        qputenv("ZENK_PLUMET_URL", "http://plumet.example.test");
        const ServiceHosts hosts = ServiceHosts::current();
        QCOMPARE(hosts.brennock, QUrl(QStringLiteral("http://127.0.0.1:4321")));
        QCOMPARE(hosts.plumet.scheme(), QStringLiteral("https")); // refused: the default stays
        // Environment variables belong to the whole process, so they are removed before other code
        // can read them.
        qunsetenv("ZENK_BRENNOCK_URL");
        qunsetenv("ZENK_PLUMET_URL");
    }
};

// The tests need an event loop for signals and waits but no display, so a core application is
// enough.
QTEST_GUILESS_MAIN(IntegrationsStoreTest)
#include "tst_integrations_store.moc"
