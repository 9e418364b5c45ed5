// The Node.js LTS install of the first-run setup against a mirror on loopback and a
// stand-in nvm (a shell function that answers with canned versions and logs its calls):
// already installed, version not resolvable, 404, a good and a broken tarball.
#include "NodeDownloadManager.h"
#include "core/Paths.h"
#include "runtimes/RuntimeEndpoints.h"
#include "tests/startup/StdoutCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QPointer>
#include <QSet>

using namespace zenk;

namespace {

// A download mirror: fixed answers per path, every request counted.
class Mirror : public QObject {
public:
    // A default Answer is a 404 with an empty body, so looking up a path that no test registered
    // yields a Not Found reply without a special case.
    struct Answer {
        int status = 404;
        QByteArray body;
    };
    QHash<QString, Answer> answers;
    // Paths in order of arrival, held ones included; init() empties the list, so a test sees just
    // its own requests.
    QStringList requested;
    // Requests for these paths get no answer until the test drops them.
    QSet<QString> held;
    // Sockets delete themselves after disconnecting, so QPointer turns an entry null instead of
    // leaving it dangling; check it before use.
    QList<QPointer<QTcpSocket>> heldSockets;

    // Port 0 lets the system pick a free port, so base() gives a usable address only after
    // listen() has succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString base() const { return QString("http://127.0.0.1:%1/dist").arg(m_server.serverPort()); }

    // The handlers run in the event loop of the thread the mirror lives in, here the test's own. A
    // test therefore has to wait with an event loop running, as QTest::qWaitFor does; a blocking
    // wait would leave the download without an answer.
    Mirror()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several queued connections, so the loop drains the queue
            // until it returns null.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in pieces. The bytes gather per socket until the blank
                    // line that ends the HTTP header is there.
                    m_buffers[socket] += socket->readAll();
                    const QByteArray& buffer = m_buffers[socket];
                    if (!buffer.contains("\r\n\r\n"))
                        return;
                    // Splitting "GET /dist/x HTTP/1.1" at the spaces puts the path at index 1;
                    // value(1) gives an empty path instead of failing when there is no second
                    // part.
                    const QString path = QString::fromLatin1(buffer.split(' ').value(1));
                    requested.append(path);
                    // The request was recorded above, so a held one still counts. Returning here
                    // leaves the socket open and the client waiting.
                    if (held.contains(path)) {
                        heldSockets.append(socket);
                        return;
                    }
                    const Answer answer = answers.value(path);
                    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : " Not Found")
                                  + "\r\nContent-Length: " + QByteArray::number(answer.body.size())
                                  + "\r\nConnection: close\r\n\r\n" + answer.body);
                    // Closes only after the queued bytes are written, so a large tarball still
                    // goes out whole.
                    socket->disconnectFromHost();
                    // The local buffer is a reference into this hash, so the entry may go only
                    // once the path has been copied out of it.
                    m_buffers.remove(socket);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// Files in $NVM_DIR steer the answers: lts-version holds what version-remote prints, and
// install-works lets install succeed. That install creates v18.20.0 while the mirror serves
// v20.11.1, so the folder name tells which route installed Node.
const QByteArray kStandInNvm = R"(# A stand-in nvm: canned answers, every call logged.
nvm() {
  echo "$*" >> "$NVM_DIR/calls.log"
  case "$1" in
    version-remote) cat "$NVM_DIR/lts-version" 2>/dev/null || echo "N/A" ;;
    alias) echo "default -> $3" ;;
    install)
      if [ -f "$NVM_DIR/install-works" ]; then
        mkdir -p "$NVM_DIR/versions/node/v18.20.0/bin" && echo "Now using node v18.20.0"
      else
        echo "install failed"; return 1
      fi ;;
  esac
}
)";

// Drops the last character of the config path so that callers can append "/nvm.sh" and the like.
QString nvmFolder()
{
    return Paths::nvmConfigPath().chopped(1);
}

} // namespace

class OnboardingNodeTest : public QObject {
    Q_OBJECT

private:
    Mirror m_mirror;
    // Packed once by the real tar and shared by the tests, which serve it and compute its checksum
    // from the same bytes.
    QByteArray m_goodTarball;
    const QString m_version = "v20.11.1";

private slots:
    void initTestCase()
    {
        QVERIFY(m_mirror.listen());
        // Has to follow listen(), because the address contains the port chosen there. The
        // comparison below makes sure that the endpoints really use this variable before a test
        // relies on it.
        qputenv("ZENK_NODE_MIRROR", m_mirror.base().toUtf8());
        QCOMPARE(RuntimeEndpoints::nodeMirror(), m_mirror.base());

        // A release tarball laid out as the mirror's: node-<v>-linux-<arch>/bin/node.
        const QString work = test::testRoot() + "/tarball";
        // The architecture comes from RuntimeEndpoints, so the folder and file names fit the
        // machine the test runs on.
        const QString name = "node-" + m_version + "-linux-" + RuntimeEndpoints::nodeArch();
        // The executable bit matters: it has to survive packing and extraction for the
        // isExecutable() check in installPaths().
        test::mustWriteFile(work + "/" + name + "/bin/node", "#!/bin/sh\necho v20.11.1\n", test::executableByAll);
        QProcess tar;
        // With -C the archive entries start at the version folder and not at the test's own path.
        tar.start("tar", {"-czf", work + "/node.tar.gz", "-C", work, name});
        QVERIFY(tar.waitForFinished(30000));
        QCOMPARE(tar.exitCode(), 0);
        m_goodTarball = test::fileContents(work + "/node.tar.gz");
        QVERIFY(m_goodTarball.size() > 20);
    }

    // Runs before each data row. Wiping the whole folder also removes lts-version, install-works,
    // calls.log and installed versions, so a row starts with nothing but nvm.sh.
    void init()
    {
        QDir(nvmFolder()).removeRecursively();
        test::mustWriteFile(nvmFolder() + "/nvm.sh", kStandInNvm);
        m_mirror.answers.clear();
        m_mirror.requested.clear();
    }

    // The first four columns set the scene; ok, fallback, installed and line are what the run must
    // produce.
    void installPaths_data()
    {
        QTest::addColumn<bool>("preinstalled");
        QTest::addColumn<QString>("lts");  // "" : nvm answers N/A
        QTest::addColumn<QString>("tarball");  // good / bad / missing
        QTest::addColumn<bool>("fallbackWorks");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QString>("installed");  // the version folder expected in nvm, "" for none
        QTest::addColumn<QString>("line");

        // The mirror offers v20.11.1, yet v16.0.0 must stay the only version: one that is already
        // there is enough, even an older one.
        QTest::newRow("already installed") << true << "v20.11.1" << "good" << true << true << false << "v16.0.0"
                                           << "Node.js already installed in the bundled NVM — skipping download.";
        QTest::newRow("no LTS version, fallback works") << false << "" << "good" << true << true << true << "v18.20.0"
                                                        << "Could not resolve version/URL — falling back";
        QTest::newRow("no LTS version, fallback fails") << false << "" << "good" << false << false << true << ""
                                                        << "Fallback install finished. Node installed: false";
        QTest::newRow("404 from the mirror") << false << "v20.11.1" << "missing" << true << true << true << "v18.20.0"
                                             << "[NodeDownload] Download failed: HTTP 404";
        QTest::newRow("a good tarball") << false << "v20.11.1" << "good" << true << true << false << "v20.11.1"
                                        << "v20.11.1 installed and set as default.";
        QTest::newRow("a broken tarball") << false << "v20.11.1" << "bad" << true << true << true << "v18.20.0"
                                          << "Extract/link failed for v20.11.1.";
    }

    // Sets up the folder and the mirror for the row, runs one install to its end, then checks in
    // turn the outcome, the output, the nvm calls, the installed folder, the requests and the
    // progress.
    void installPaths()
    {
        QFETCH(bool, preinstalled);
        QFETCH(QString, lts);
        QFETCH(QString, tarball);
        QFETCH(bool, fallbackWorks);
        if (preinstalled)
            QVERIFY(QDir().mkpath(nvmFolder() + "/versions/node/v16.0.0"));
        if (!lts.isEmpty())
            test::mustWriteFile(nvmFolder() + "/lts-version", lts.toUtf8() + "\n");
        if (fallbackWorks)
            test::mustWriteFile(nvmFolder() + "/install-works", "");
        const QString name = "node-" + m_version + "-linux-" + RuntimeEndpoints::nodeArch() + ".tar.gz";
        const QString path = "/dist/" + m_version + "/" + name;
        if (tarball == "good") {
            m_mirror.answers[path] = {200, m_goodTarball};
            // The line has the sha256sum layout: hex digest, two spaces, file name.
            m_mirror.answers["/dist/" + m_version + "/SHASUMS256.txt"] = {
                200, QCryptographicHash::hash(m_goodTarball, QCryptographicHash::Sha256).toHex() + "  " + name.toUtf8() + "\n"};
        } else if (tarball == "bad") {
            // The body is 21 bytes repeated 100 times, so 2100 bytes arrive with status 200 and
            // the failure comes after the download. No checksum list is registered here, so a
            // request for it gets a 404.
            m_mirror.answers[path] = {200, QByteArray("this is not a tarball").repeated(100)};
        }
        // A leftover of an earlier attempt in the shared temporary folder is no obstacle.
        test::mustWriteFile(QDir::tempPath() + "/zenk-node-" + m_version + ".tar.gz", "stale");

        NodeDownloadManager manager;
        QList<double> progress;
        connect(&manager, &NodeDownloadManager::downloadProgressChanged, this,
                [&] { progress.append(manager.downloadProgress()); });
        // Empty means that the callback has not run yet, which a plain bool could not tell from a
        // failed install.
        std::optional<bool> result;
        int completions = 0;
        bool onMainThread = false;
        StdoutCapture capture;
        manager.install([&](bool ok) {
            ++completions;
            result = ok;
            onMainThread = QThread::currentThread() == thread();
        });
        // The callback may not run inside install(), not even when Node is already there and
        // nothing needs downloading.
        QVERIFY(!result);
        // The wait also runs the mirror's event loop. Its outcome is kept and checked after the
        // capture is read, so that a timeout can report the output.
        const bool finished = QTest::qWaitFor([&] { return result.has_value(); }, 60000);
        QTest::qWait(50);  // a second completion would have arrived by now
        const QByteArray said = capture.text();
        QVERIFY2(finished, said.constData());
        QCOMPARE(completions, 1);
        QVERIFY(onMainThread);
        QTEST(*result, "ok");

        QFETCH(QString, line);
        QVERIFY2(said.contains(line.toUtf8()), said.constData());
        const QString calls = QString::fromUtf8(test::fileContents(nvmFolder() + "/calls.log"));
        QFETCH(bool, fallback);
        // Checks both directions: the fallback must be called when expected and must not be called
        // otherwise.
        QVERIFY2(calls.contains("install --lts") == fallback, qPrintable(calls));

        QFETCH(QString, installed);
        // Comparing the whole list also catches a half-extracted extra version. A missing folder
        // lists as empty, which fits the row where every route fails.
        const QStringList versions = QDir(nvmFolder() + "/versions/node").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(versions, installed.isEmpty() ? QStringList{} : QStringList{installed});
        if (installed == m_version) {
            QVERIFY(QFileInfo(nvmFolder() + "/versions/node/v20.11.1/bin/node").isExecutable());
            QVERIFY2(calls.contains("alias default v20.11.1"), qPrintable(calls));
        }

        if (preinstalled || lts.isEmpty()) {
            // Nothing asked of the mirror; the ring never moved.
            QCOMPARE(m_mirror.requested.filter(".tar.gz"), QStringList{});
            QCOMPARE(progress, QList<double>{});
            QCOMPARE(manager.downloadProgress(), 0.0);
        } else {
            // Exactly one tarball request: after a failure the run goes to the fallback and does
            // not ask the mirror again.
            QCOMPARE(m_mirror.requested.filter(".tar.gz"), QStringList{path});
            QVERIFY(!progress.isEmpty());
            QCOMPARE(progress.first(), 0.0);
            // The broken tarball was also downloaded in full, so it too ends at 1.0. After a 404
            // the final value is left open.
            if (tarball != "missing")
                QCOMPARE(manager.downloadProgress(), 1.0);
        }
        // The staged download and its private folder are gone.
        const QString staging = NodeDownloadManager::Steps::system().stagingRoot;
        QCOMPARE(QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }

    // Holds the tarball request so that the download stands still while its folder is inspected.
    void theStagingFolderIsPrivate()
    {
        // No install-works file is written, so the fallback after the aborted download fails and
        // the result is false.
        test::mustWriteFile(nvmFolder() + "/lts-version", m_version.toUtf8());
        const QString name = "node-" + m_version + "-linux-" + RuntimeEndpoints::nodeArch() + ".tar.gz";
        const QString path = "/dist/" + m_version + "/" + name;
        m_mirror.held = {path};
        NodeDownloadManager manager;
        std::optional<bool> result;
        manager.install([&](bool ok) { result = ok; });
        QVERIFY(QTest::qWaitFor([&] { return !m_mirror.heldSockets.isEmpty(); }, 30000));
        // While the download runs, its file lives in a folder only the user can open.
        const QString staging = NodeDownloadManager::Steps::system().stagingRoot;
        const QStringList folders = QDir(staging).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        QVERIFY(folders.first().startsWith("node-download-"));
        // These are the group and other bits; the owner's are left out. Mode 0700 leaves nothing
        // after the mask, while 0750 would leave ReadGroup and ExeGroup.
        const QFile::Permissions others = QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup
                                          | QFile::WriteGroup | QFile::ExeGroup;
        QCOMPARE(QFileInfo(staging + "/" + folders.first()).permissions() & others, QFile::Permissions());
        for (const auto& socket : m_mirror.heldSockets) {
            if (socket)
                socket->abort();
        }
        // No event loop runs between the aborts and this line, so a repeated request would get a
        // 404 instead of being held again.
        m_mirror.held.clear();
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
        // The failed download went to nvm's own install, which the stand-in refuses.
        QCOMPARE(*result, false);
        // The folder may disappear a little after the callback, so the check polls for up to five
        // seconds.
        QVERIFY(QTest::qWaitFor([&] { return QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(); }, 5000));
    }
};

QTEST_MAIN(OnboardingNodeTest)
#include "tst_onboarding_node.moc"
