// One running copy per user and helper: a later launch hands its arguments over; a
// socket left by a copy that crashed does not stop the next one, a copy that is only slow
// to answer keeps its own.

#include "shell/SingleInstance.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <unistd.h>

using namespace zenk;

class ShellInstanceTest : public QObject {
    Q_OBJECT

private slots:
    // Two copies of one user are one Zenk when they talk to the same helper, whatever
    // their homes and runtime folders (a copy started from a script or with another home
    // finds the running one); copies with helpers of their own (tests) run side by side.
    void theSocketIsTheHelpersAndTheUsers()
    {
        const QString folder = test::testRoot() + "/helpers";
        QVERIFY(test::writeFile(folder + "/helper.sock", ""));
        QVERIFY(QFile::link(folder + "/helper.sock", folder + "/link.sock"));
        const QString path = SingleInstance::socketPathFor(folder + "/helper.sock");
        QCOMPARE(QFileInfo(path).absolutePath(), QString("/tmp/zenk-%1").arg(::geteuid()));
        const QFileInfo place(QFileInfo(path).absolutePath());
        QVERIFY(place.isDir() && !place.isSymLink());
        QCOMPARE(place.ownerId(), ::geteuid());
        QCOMPARE(place.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                        | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());

        QCOMPARE(SingleInstance::socketPathFor(folder + "/link.sock"), path);
        QCOMPARE(SingleInstance::socketPathFor(folder + "/../helpers/helper.sock"), path);
        QVERIFY(SingleInstance::socketPathFor(folder + "/other.sock") != path);
        QVERIFY(SingleInstance::socketPathFor("/run/zenk/dev.zenk.ZenkHelper.sock") != path);

        // The launch's own helper socket decides; its home and runtime folder do not.
        const QByteArray helper = qgetenv("ZENK_HELPER_SOCKET");
        const QByteArray home = qgetenv("HOME");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        auto restore = qScopeGuard([&] {
            qputenv("ZENK_HELPER_SOCKET", helper);
            qputenv("HOME", home);
            qputenv("XDG_RUNTIME_DIR", runtime);
        });
        qputenv("ZENK_HELPER_SOCKET", QFile::encodeName(folder + "/helper.sock"));
        QCOMPARE(SingleInstance::defaultSocketPath(), path);
        qputenv("HOME", QFile::encodeName(test::testRoot() + "/another-home"));
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(SingleInstance::defaultSocketPath(), path);
    }

    // A running copy that holds the socket but does not answer in time (busy redelivering
    // mail, or hung) keeps it: the later launch ends instead of taking it over, which
    // would leave two copies on one helper.
    void aCopyThatDoesNotAnswerKeepsItsSocket()
    {
        const QString path = test::testRoot() + "/run/zenk/busy.sock";
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QLocalServer busy; // accepts (the kernel does), never reads or answers
        QVERIFY(busy.listen(path));
        SingleInstance later(path);
        QVERIFY(later.forwardOrListen({"Zenk"}));
        QVERIFY(!later.isListening());
        QLocalSocket probe;
        probe.connectToServer(path);
        QVERIFY(probe.waitForConnected(2000));
        QVERIFY(test::waitFor([&] { return busy.hasPendingConnections(); }));
    }

    void aSecondLaunchHandsItsArgumentsToTheFirst()
    {
        const QString path = test::testRoot() + "/run/zenk/instance.sock";
        SingleInstance first(path);
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        QVERIFY(!first.forwardOrListen({"Zenk"}));
        QVERIFY(first.isListening());
        QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // The second copy runs in its own thread here: it blocks until the first answers.
        bool forwarded = false;
        QThread* second = QThread::create([&] {
            SingleInstance other(path);
            forwarded = other.forwardOrListen({"Zenk", "zenk://settings?pane=ai"});
        });
        second->start();
        QVERIFY(test::waitFor([&] { return second->isFinished(); }, 10000));
        delete second;
        QVERIFY(forwarded);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), (QStringList{"Zenk", "zenk://settings?pane=ai"}));
    }

    void aStaleSocketIsReplaced()
    {
        const QString path = test::testRoot() + "/run/zenk/stale.sock";
        QVERIFY(test::writeFile(path, ""));
        SingleInstance instance(path);
        QVERIFY(!instance.forwardOrListen({"Zenk"}));
        QVERIFY(instance.isListening());
    }

    void garbageIsRefused()
    {
        const QString path = test::testRoot() + "/run/zenk/garbage.sock";
        SingleInstance instance(path);
        QSignalSpy received(&instance, &SingleInstance::messageReceived);
        QVERIFY(instance.listen());
        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(2000));
        socket.write("not json\n");
        QVERIFY(test::waitFor([&] { return socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::ConnectedState; }));
        QVERIFY(socket.readAll().startsWith("error"));
        QVERIFY(received.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ShellInstanceTest)
#include "tst_shell_instance.moc"
