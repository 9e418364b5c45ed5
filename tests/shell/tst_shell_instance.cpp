// One running copy per user: a later launch hands its arguments over; a socket left by
// a copy that crashed does not stop the next one.

#include "shell/SingleInstance.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace zenk;

class ShellInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void theSocketLivesInThePrivateRuntimeFolder()
    {
        QCOMPARE(SingleInstance::defaultSocketPath(), qEnvironmentVariable("XDG_RUNTIME_DIR") + "/zenk/dev.zenk.Zenk.sock");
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
