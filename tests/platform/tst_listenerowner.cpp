// Who owns the socket that listens where a client of the loopback API connects: the
// kernel's socket tables read from fixture lines, the verdict over their entries, and the
// check against real listeners of this user and of another one.
#include "platform/ListenerOwner.h"

#include "tests/support/ForeignConnections.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/TestSupport.h"

#include <QHostAddress>
#include <QtEndian>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

using namespace zenk;
using namespace zenk::test;

namespace {

// 16 bytes in network order; IPv4 as ::ffff:a.b.c.d.
QByteArray address(const char* text)
{
    const QHostAddress parsed(QString::fromLatin1(text));
    if (parsed.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = qToBigEndian(parsed.toIPv4Address());
        return QByteArray(10, '\0') + QByteArray(2, char(0xff)) + QByteArray(reinterpret_cast<const char*>(&v4), 4);
    }
    const Q_IPV6ADDR bytes = parsed.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(bytes.c), 16);
}

TcpTableEntry listening(const char* at, quint16 port, uint uid)
{
    return {address(at), port, 0x0A, uid, address("0.0.0.0"), 0};
}

const char heading4[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";
const char heading6[] = "  sl  local_address                         remote_address                        st tx_queue "
                        "rx_queue tr tm->when retrnsmt   uid  timeout inode";

} // namespace

Q_DECLARE_METATYPE(QList<TcpTableEntry>)
Q_DECLARE_METATYPE(LoopbackListener::Owner)

class ListenerOwnerTest : public QObject {
    Q_OBJECT

    const uint m_uid = ::geteuid();

private slots:
    // Lines as a little-endian machine's kernel prints them (each 32-bit word of an
    // address in memory order, read as a number).
    void parsesTheKernelsTables_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("state");
        QTest::addColumn<uint>("uid");
        QTest::newRow("tcp 127.0.0.1:2304 listening")
            << QByteArray("   0: 0100007F:0900 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 416656 1 "
                          "000000007cfa2f1e 100 0 0 10 0")
            << true << address("127.0.0.1") << 2304 << 0x0A << 1001u;
        QTest::newRow("tcp 0.0.0.0:53 listening, uid 0")
            << QByteArray("   1: 00000000:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 6191 1 "
                          "00000000c4b903d0 100 0 0 10 0")
            << true << address("0.0.0.0") << 53 << 0x0A << 0u;
        QTest::newRow("tcp established, lower-case hex")
            << QByteArray("  12: 0100007f:d3a4 0100007f:0900 01 00000000:00000000 02:000a3d70 00000000 65534        0 8812 2 "
                          "0000000000000000 20 4 30 10 -1")
            << true << address("127.0.0.1") << 0xd3a4 << 0x01 << 65534u;
        QTest::newRow("tcp 10.1.2.3:8080 listening")
            << QByteArray("   2: 0302010A:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 99 1")
            << true << address("10.1.2.3") << 8080 << 0x0A << 1000u;
        QTest::newRow("tcp6 ::1 listening")
            << QByteArray("   0: 00000000000000000000000001000000:0900 00000000000000000000000000000000:0000 0A "
                          "00000000:00000000 00:00000000 00000000  1001        0 51234 1 0000000000000000 100 0 0 10 0")
            << true << address("::1") << 2304 << 0x0A << 1001u;
        QTest::newRow("tcp6 :: listening")
            << QByteArray("   3: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A "
                          "00000000:00000000 00:00000000 00000000     0        0 7001 1 0000000000000000 100 0 0 10 0")
            << true << address("::") << 22 << 0x0A << 0u;
        QTest::newRow("tcp6 ::ffff:127.0.0.1 listening")
            << QByteArray("   4: 0000000000000000FFFF00000100007F:0900 00000000000000000000000000000000:0000 0A "
                          "00000000:00000000 00:00000000 00000000  1002        0 7002 1 0000000000000000 100 0 0 10 0")
            << true << address("::ffff:127.0.0.1") << 2304 << 0x0A << 1002u;
        QTest::newRow("tcp6 fe80::1 time-wait")
            << QByteArray("   5: 000080FE000000000000000001000000:0900 000080FE000000000000000002000000:9C40 06 "
                          "00000000:00000000 03:00001770 00000000     0        0 0 3 0000000000000000")
            << true << address("fe80::1") << 2304 << 0x06 << 0u;
        QTest::newRow("heading of tcp") << QByteArray(heading4) << false << QByteArray() << 0 << 0 << 0u;
        QTest::newRow("heading of tcp6") << QByteArray(heading6) << false << QByteArray() << 0 << 0 << 0u;
        QTest::newRow("empty") << QByteArray() << false << QByteArray() << 0 << 0 << 0u;
        QTest::newRow("address of 12 digits")
            << QByteArray("   0: 0100007F0000:0900 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001 0 1 1")
            << false << QByteArray() << 0 << 0 << 0u;
        QTest::newRow("port of 5 digits")
            << QByteArray("   0: 0100007F:10900 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001 0 1 1")
            << false << QByteArray() << 0 << 0 << 0u;
        QTest::newRow("uid not a number")
            << QByteArray("   0: 0100007F:0900 00000000:0000 0A 00000000:00000000 00:00000000 00000000  me 0 1 1")
            << false << QByteArray() << 0 << 0 << 0u;
        QTest::newRow("cut short before the uid")
            << QByteArray("   0: 0100007F:0900 00000000:0000 0A 00000000:00000000 00:00000000 00000000")
            << false << QByteArray() << 0 << 0 << 0u;
    }
    void parsesTheKernelsTables()
    {
        if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
            ZENK_CANNOT_RUN_HERE("the fixture lines are those of a little-endian machine");
        QFETCH(QByteArray, line);
        QFETCH(bool, parsed);
        const QList<TcpTableEntry> entries = parseTcpTable(line);
        QCOMPARE(entries.size(), parsed ? 1 : 0);
        if (!parsed)
            return;
        QFETCH(QByteArray, address);
        QFETCH(int, port);
        QFETCH(int, state);
        QFETCH(uint, uid);
        QCOMPARE(entries.first().address.toHex(), address.toHex());
        QCOMPARE(int(entries.first().port), port);
        QCOMPARE(entries.first().state, state);
        QCOMPARE(entries.first().uid, uid);
    }

    void parsesTheFarEnd()
    {
        const QList<TcpTableEntry> entries = parseTcpTable(
            "  12: 0100007F:D3A4 0100007F:0900 01 00000000:00000000 02:000A3D70 00000000  1001 0 8812 2\n"
            "  13: 0000000000000000FFFF00000100007F:0900 0000000000000000FFFF00000100007F:D3A4 01 00000000:00000000 "
            "00:00000000 00000000  1002 0 8813 1\n");
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).remoteAddress.toHex(), address("127.0.0.1").toHex());
        QCOMPARE(entries.at(0).remotePort, quint16(2304));
        QCOMPARE(entries.at(1).remoteAddress.toHex(), address("127.0.0.1").toHex());
        QCOMPARE(entries.at(1).remotePort, quint16(0xD3A4));
    }

    // The server's end of the connection from 127.0.0.1:40000 to 127.0.0.1:2304 is the
    // entry whose near end is the port and whose far end is the client's port.
    void findsTheServersEndOfAConnection_data()
    {
        QTest::addColumn<QList<TcpTableEntry>>("entries");
        QTest::addColumn<int>("uid");  // -1: none
        const uint me = ::geteuid();
        const uint other = me + 1;
        const auto end = [](const char* at, quint16 port, const char* far, quint16 farPort, int state, uint uid) {
            return TcpTableEntry{address(at), port, state, uid, address(far), farPort};
        };
        const TcpTableEntry client = end("127.0.0.1", 40000, "127.0.0.1", 2304, 0x01, me);
        QTest::newRow("another user's server end")
            << QList{listening("127.0.0.1", 2304, other), client, end("127.0.0.1", 2304, "127.0.0.1", 40000, 0x01, other)}
            << int(other);
        QTest::newRow("this user's server end")
            << QList{client, end("127.0.0.1", 2304, "127.0.0.1", 40000, 0x01, me)} << int(me);
        QTest::newRow("server end of a dual-stack listener, in tcp6")
            << QList{client, end("::ffff:127.0.0.1", 2304, "::ffff:127.0.0.1", 40000, 0x01, other)} << int(other);
        QTest::newRow("only the client's own end") << QList{client} << -1;
        QTest::newRow("only the listener") << QList{listening("127.0.0.1", 2304, me), client} << -1;
        QTest::newRow("another client's connection")
            << QList{client, end("127.0.0.1", 2304, "127.0.0.1", 40001, 0x01, other)} << -1;
    }
    void findsTheServersEndOfAConnection()
    {
        QFETCH(QList<TcpTableEntry>, entries);
        QFETCH(int, uid);
        const std::optional<uint> found = serverEndUid(address("127.0.0.1"), 2304, 40000, entries);
        QCOMPARE(found ? int(*found) : -1, uid);
    }

    // A whole table, its heading and a last line without its end included.
    void parsesEveryLineOfATable()
    {
        const QByteArray text = QByteArray(heading4) + "\n"
                                "   0: 0100007F:0900 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001 0 1 1\n"
                                "   1: 00000000:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0 0 2 1";
        const QList<TcpTableEntry> entries = parseTcpTable(text);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(1).port, quint16(53));
    }

    void judgesWhoTakesTheConnection_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QList<TcpTableEntry>>("entries");
        QTest::addColumn<LoopbackListener::Owner>("owner");
        QTest::addColumn<uint>("otherUid");
        using O = LoopbackListener::Owner;
        const QByteArray v4 = address("127.0.0.1");
        const QByteArray v6 = address("::1");
        const uint me = ::geteuid();
        const uint other = me + 1;
        QTest::newRow("own on 127.0.0.1") << v4 << QList{listening("127.0.0.1", 2304, me)} << O::thisUser << 0u;
        QTest::newRow("own on ::1") << v6 << QList{listening("::1", 2304, me)} << O::thisUser << 0u;
        QTest::newRow("own on 127.0.0.1 and ::1, asked for ::1")
            << v6 << QList{listening("127.0.0.1", 2304, me), listening("::1", 2304, me)} << O::thisUser << 0u;
        QTest::newRow("another's on 127.0.0.1") << v4 << QList{listening("127.0.0.1", 2304, other)} << O::otherUser << other;
        QTest::newRow("another's on 0.0.0.0") << v4 << QList{listening("0.0.0.0", 2304, other)} << O::otherUser << other;
        QTest::newRow("another's on :: takes IPv4") << v4 << QList{listening("::", 2304, other)} << O::otherUser << other;
        QTest::newRow("another's on :: takes ::1") << v6 << QList{listening("::", 2304, other)} << O::otherUser << other;
        QTest::newRow("another's on ::ffff:127.0.0.1")
            << v4 << QList{listening("::ffff:127.0.0.1", 2304, other)} << O::otherUser << other;
        QTest::newRow("another's on ::ffff:0.0.0.0")
            << v4 << QList{listening("::ffff:0.0.0.0", 2304, other)} << O::otherUser << other;
        QTest::newRow("own on 127.0.0.1, another's on an IPv6-only ::")
            << v4 << QList{listening("127.0.0.1", 2304, me), listening("::", 2304, other)} << O::otherUser << other;
        QTest::newRow("another's on 0.0.0.0 does not take ::1")
            << v6 << QList{listening("0.0.0.0", 2304, other), listening("::1", 2304, me)} << O::thisUser << 0u;
        QTest::newRow("another's on 127.0.0.1 does not take ::1")
            << v6 << QList{listening("127.0.0.1", 2304, other)} << O::nobody << 0u;
        QTest::newRow("another's on ::1 does not take 127.0.0.1")
            << v4 << QList{listening("::1", 2304, other), listening("127.0.0.1", 2304, me)} << O::thisUser << 0u;
        QTest::newRow("another's on 127.0.0.2") << v4 << QList{listening("127.0.0.2", 2304, other)} << O::nobody << 0u;
        QTest::newRow("another's on another port") << v4 << QList{listening("127.0.0.1", 2305, other)} << O::nobody << 0u;
        QTest::newRow("another's connection, not listening")
            << v4 << QList{TcpTableEntry{address("127.0.0.1"), 2304, 0x01, other, address("127.0.0.1"), 40000}} << O::nobody << 0u;
        QTest::newRow("another's closing socket on the port")
            << v4 << QList{TcpTableEntry{address("127.0.0.1"), 2304, 0x06, other, address("127.0.0.1"), 40000}, listening("127.0.0.1", 2304, me)}
            << O::thisUser << 0u;
        QTest::newRow("nothing") << v4 << QList<TcpTableEntry>{} << O::nobody << 0u;
    }
    void judgesWhoTakesTheConnection()
    {
        QFETCH(QByteArray, host);
        QFETCH(QList<TcpTableEntry>, entries);
        QFETCH(LoopbackListener::Owner, owner);
        QFETCH(uint, otherUid);
        const LoopbackListener found = findLoopbackListener(host, 2304, m_uid, entries);
        QCOMPARE(found.owner, owner);
        QCOMPARE(found.otherUid, otherUid);
    }

    void acceptsThisUsersListener()
    {
        QTcpServer v4;
        QVERIFY(v4.listen(QHostAddress::LocalHost));
        const auto own = verifyOwnListener(QStringLiteral("127.0.0.1"), v4.serverPort());
        QVERIFY2(own, own ? "" : qPrintable(own.error()));
        QTcpServer v6;
        QVERIFY(v6.listen(QHostAddress::LocalHostIPv6));
        const auto ownV6 = verifyOwnListener(QStringLiteral("::1"), v6.serverPort());
        QVERIFY2(ownV6, ownV6 ? "" : qPrintable(ownV6.error()));
    }

    void refusesWhenNothingListens()
    {
        const quint16 port = freePort();
        const auto none = verifyOwnListener(QStringLiteral("127.0.0.1"), port);
        QVERIFY(!none);
        QCOMPARE(none.error(), QStringLiteral("nothing listens on 127.0.0.1:%1").arg(port));
        QVERIFY(!verifyOwnListener(QStringLiteral("localhost"), port));
    }

    void refusesAnotherUsersListener()
    {
        const quint16 port = freePort();
        ForeignListener foreign;
        QVERIFY2(foreign.start(port), qPrintable(foreign.error()));
        QVERIFY(foreign.uid() != m_uid);
        const auto taken = verifyOwnListener(QStringLiteral("127.0.0.1"), port);
        QVERIFY(!taken);
        QCOMPARE(taken.error(), QStringLiteral("127.0.0.1:%1 is held by another user (uid %2), not by this user's Zenk")
                                    .arg(port)
                                    .arg(foreign.uid()));
        foreign.stop();
        // Once the port is this user's again, the check passes.
        QTcpServer own;
        QVERIFY(own.listen(QHostAddress::LocalHost, port));
        QVERIFY(verifyOwnListener(QStringLiteral("127.0.0.1"), port));
    }

    // Connected, before anything is sent: whose is the socket at the far end; and for a
    // server, whose is the client's end.
    void judgesBothEndsOfALiveConnection()
    {
        QTcpServer own;
        QVERIFY(own.listen(QHostAddress::LocalHost));
        QTcpSocket toOwn;
        toOwn.connectToHost(QHostAddress::LocalHost, own.serverPort());
        QVERIFY(toOwn.waitForConnected(3000));
        const auto mine = verifyOwnServer(QStringLiteral("127.0.0.1"), own.serverPort(), toOwn.localPort());
        QVERIFY2(mine, mine ? "" : qPrintable(mine.error()));

        const quint16 port = freePort();
        ForeignListener foreign;
        QVERIFY2(foreign.start(port), qPrintable(foreign.error()));
        QTcpSocket toForeign;
        toForeign.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(toForeign.waitForConnected(3000));
        const auto theirs = verifyOwnServer(QStringLiteral("127.0.0.1"), port, toForeign.localPort());
        QVERIFY(!theirs);
        QCOMPARE(theirs.error(), QStringLiteral("127.0.0.1:%1 is held by another user (uid %2), not by this user's Zenk")
                                     .arg(port)
                                     .arg(foreign.uid()));
        QVERIFY(!verifyOwnServer(QStringLiteral("127.0.0.1"), own.serverPort(), toForeign.localPort()));

        // A server asks whose the client's end of a connection it accepted is: the client's,
        // never the server's own end of it, which the same pair read the other way names.
        const auto client = connectionClientUid(QStringLiteral("127.0.0.1"), toForeign.localPort(), QStringLiteral("127.0.0.1"), port);
        QVERIFY2(client, client ? "" : qPrintable(client.error()));
        QCOMPARE(*client, m_uid);
        const auto server = connectionClientUid(QStringLiteral("127.0.0.1"), port, QStringLiteral("127.0.0.1"), toForeign.localPort());
        QVERIFY(server);
        QCOMPARE(*server, foreign.uid());
        QVERIFY(!connectionClientUid(QStringLiteral("127.0.0.1"), toForeign.localPort(), QStringLiteral("127.0.0.1"), port + 1));
        QVERIFY(!connectionClientUid(QStringLiteral("no address"), toForeign.localPort(), QStringLiteral("127.0.0.1"), port));
    }

    // A server asks whose the client of a connection it accepted is, by the accepted
    // socket alone: this user's own client, another user's, and one that has gone.
    void namesTheUserOfAnAcceptedClient()
    {
        // The server's end of a connection this user's `client` makes to `server`.
        const auto acceptOwn = [](QTcpServer& server, QTcpSocket& client) {
            client.connectToHost(server.serverAddress(), server.serverPort());
            const bool connected = client.waitForConnected(3000) && server.waitForNewConnection(3000);
            return std::unique_ptr<QTcpSocket>(connected ? server.nextPendingConnection() : nullptr);
        };
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket own;
        const auto accepted = acceptOwn(server, own);
        QVERIFY(accepted);
        QCOMPARE(acceptedClientUid(int(accepted->socketDescriptor())), std::optional<uint>(m_uid));

        ForeignConnections foreign;
        QVERIFY2(foreign.open(server.serverPort(), 2), qPrintable(foreign.error()));
        QVERIFY(foreign.uid() != m_uid);
        QVERIFY(waitFor([&] { return server.hasPendingConnections(); }));
        std::unique_ptr<QTcpSocket> theirs(server.nextPendingConnection());
        QCOMPARE(acceptedClientUid(int(theirs->socketDescriptor())), std::optional<uint>(foreign.uid()));

        // Over IPv6 too.
        QTcpServer v6;
        QVERIFY(v6.listen(QHostAddress::LocalHostIPv6));
        QTcpSocket ownV6;
        const auto acceptedV6 = acceptOwn(v6, ownV6);
        QVERIFY(acceptedV6);
        QCOMPARE(acceptedClientUid(int(acceptedV6->socketDescriptor())), std::optional<uint>(m_uid));

        // The client closed and went: its end is gone, nothing is named.
        own.abort();
        QVERIFY(waitFor([&] { return !acceptedClientUid(int(accepted->socketDescriptor())); }));
        QCOMPARE(acceptedClientUid(-1), std::nullopt);
    }

    void saysWhoHoldsAPort()
    {
        QCOMPARE(portHeldByAnotherUser(4421, 0, QStringLiteral("Zenk Devtools")),
                 QStringLiteral("Port 4421 is held by another user, root (uid 0): Zenk Devtools cannot use it."));
        // A uid the system has no name for is named by its number alone.
        QCOMPARE(portHeldByAnotherUser(25, 3999999, QStringLiteral("The mail catcher")),
                 QStringLiteral("Port 25 is held by another user, uid 3999999: The mail catcher cannot use it."));
    }

    // Another user's IPv6-only wildcard may share the port with this user's IPv4
    // listener; the tables do not tell it from one that also takes IPv4: refused.
    void refusesAnotherUsersIpv6Wildcard()
    {
        QTcpServer own;
        QVERIFY(own.listen(QHostAddress::LocalHost));
        ForeignListener foreign;
        QVERIFY2(foreign.start(own.serverPort(), ForeignListener::Address::anyV6Only), qPrintable(foreign.error()));
        QVERIFY(!verifyOwnListener(QStringLiteral("127.0.0.1"), own.serverPort()));
        QVERIFY(!verifyOwnListener(QStringLiteral("::1"), own.serverPort()));
    }
};

QTEST_GUILESS_MAIN(ListenerOwnerTest)
#include "tst_listenerowner.moc"
