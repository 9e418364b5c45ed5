#include "platform/ChildDescriptors.h"
#include "platform/ConnectionBudget.h"
#include "platform/LogSafe.h"
#include "platform/MainThread.h"
#include "platform/SaveFile.h"
#include "platform/SerialQueue.h"
#include "platform/ShellQuote.h"
#include "platform/SharedObjects.h"
#include "tests/support/TestDescriptors.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace zenk;

class PlatformTest : public QObject {
    Q_OBJECT
private slots:
    // The controls of every kind are in the helper's table (escapedLogText is logSafe);
    // here what the helper never logged: the bidirectional controls, which make a
    // terminal show a text in another order than it has.
    void logSafeKeepsOutsideTextOnOneLine_data()
    {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("logged");
        QTest::newRow("forged line") << QStringLiteral("a\n[Zenk] forged\r\n") << QStringLiteral("a\\n[Zenk] forged\\r\\n");
        QTest::newRow("right-to-left override") << QString::fromUtf16(u"\u202egnp.exe") << QStringLiteral("\\u202egnp.exe");
        QTest::newRow("isolates and marks") << QString::fromUtf16(u"\u2066a\u2069\u200f\u061c")
                                            << QStringLiteral("\\u2066a\\u2069\\u200f\\u061c");
        QTest::newRow("letters of any script") << QStringLiteral("café – 日本 עברית") << QStringLiteral("café – 日本 עברית");
    }

    void logSafeKeepsOutsideTextOnOneLine()
    {
        QFETCH(QString, outside);
        QFETCH(QString, logged);
        QCOMPARE(logSafe(outside), logged);
    }

    // Connections of one budget of 16 (4 for other users, 2 for each): who gets in, in
    // the order they come. "o" the owner, "a"/"b" other users, "?" a client of unknown
    // user; "-o" gives back the owner's oldest place. The answer: "+" in, "x" turned away.
    void connectionBudgetKeepsRoomForTheOwner_data()
    {
        QTest::addColumn<QString>("arrivals");
        QTest::addColumn<QString>("answers");
        QTest::newRow("another user's flood stops at its share") << "aaaaa o" << "++xxx +";
        QTest::newRow("others share one part") << "aa bb ?? o" << "++ ++ xx +";
        QTest::newRow("the unknown are one user") << "??? a" << "++x +";
        QTest::newRow("the owner may fill every place") << "oooooooooooooooo o a" << "++++++++++++++++ x x";
        QTest::newRow("a place given back is taken again") << "oooooooooooooooo -o a o" << "++++++++++++++++ + x";
        QTest::newRow("others' places count in the total") << "aabb oooooooooooo o" << "++++ ++++++++++++ x";
    }

    void connectionBudgetKeepsRoomForTheOwner()
    {
        QFETCH(QString, arrivals);
        QFETCH(QString, answers);
        const unsigned owner = 1000;
        zenk::ConnectionBudget budget(owner, zenk::ConnectionBudget::limitsFor(16));
        std::vector<zenk::ConnectionBudget::Slot> held;
        std::vector<zenk::ConnectionBudget::Slot> ownerPlaces;
        QString said;
        bool giveBack = false;
        for (const QChar c : arrivals) {
            if (c == u' ') {
                said += u' ';
                continue;
            }
            if (c == u'-') {
                giveBack = true;
                continue;
            }
            if (giveBack) {
                QVERIFY(!ownerPlaces.empty());
                ownerPlaces.erase(ownerPlaces.begin());
                giveBack = false;
                continue;
            }
            std::optional<unsigned> uid;
            if (c == u'o') uid = owner;
            else if (c == u'a') uid = 2001;
            else if (c == u'b') uid = 2002;
            zenk::ConnectionBudget::Slot slot = budget.admit(uid);
            said += slot ? u'+' : u'x';
            (c == u'o' ? ownerPlaces : held).push_back(std::move(slot));
        }
        QCOMPARE(said.simplified(), answers.simplified());
    }

    // Places are counted while their tokens live, also when a token outlives the budget.
    void connectionBudgetCountsLiveTokens()
    {
        // 16 places: 2 for each other user.
        auto budget = std::make_unique<zenk::ConnectionBudget>(7, zenk::ConnectionBudget::limitsFor(16));
        auto first = budget->admit(9u);
        auto copy = first;
        auto second = budget->admit(9u);
        QVERIFY(first && second);
        QVERIFY(!budget->admit(9u));
        QCOMPARE(budget->openOf(9u), std::size_t(2));
        first.reset();
        QCOMPARE(budget->openOf(9u), std::size_t(2));  // its copy still holds the place
        copy.reset();
        QCOMPARE(budget->openOf(9u), std::size_t(1));
        QCOMPARE(budget->open(), std::size_t(1));
        budget.reset();
        second.reset();  // after the budget went: nothing to count, nothing breaks
    }

    void serialQueueRunsJobsInOrderOnOneThread()
    {
        SerialQueue queue(QStringLiteral("test"));
        std::vector<int> seen;
        std::set<std::thread::id> threads;
        std::mutex guard;
        std::vector<std::thread> producers;
        // Jobs queued from one thread keep their order even while other threads queue too.
        for (int i = 0; i < 500; ++i)
            queue.async([&, i] {
                std::lock_guard lock(guard);
                seen.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
        for (int p = 0; p < 4; ++p)
            producers.emplace_back([&] {
                for (int i = 0; i < 100; ++i)
                    queue.async([&] {
                        std::lock_guard lock(guard);
                        threads.insert(std::this_thread::get_id());
                    });
            });
        for (auto& t : producers)
            t.join();
        queue.sync([] {});
        QCOMPARE(int(seen.size()), 500);
        for (int i = 0; i < 500; ++i)
            QCOMPARE(seen[i], i);
        QCOMPARE(int(threads.size()), 1);
        QVERIFY(threads.count(std::this_thread::get_id()) == 0);
    }

    void serialQueueSyncFromItsOwnThreadDoesNotDeadlock()
    {
        SerialQueue queue;
        std::atomic<int> inner = 0;
        queue.sync([&] {
            QVERIFY(queue.isCurrent());
            queue.sync([&] { inner = 1; });
        });
        QCOMPARE(inner.load(), 1);
        QVERIFY(!queue.isCurrent());
    }

    void serialQueueDrainsQueuedJobsOnDestruction()
    {
        std::atomic<int> ran = 0;
        {
            SerialQueue queue;
            for (int i = 0; i < 50; ++i)
                queue.async([&] { std::this_thread::sleep_for(std::chrono::microseconds(100)); ++ran; });
        }
        QCOMPARE(ran.load(), 50);
    }

    void saveToFileReplacesWholeAndLeavesNoTemporary()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub folder/with space/file.json"));
        QVERIFY(saveToFile(path, "first version, longer than the second").has_value());
        QVERIFY(saveToFile(path, "second", QFileDevice::ReadOwner | QFileDevice::WriteOwner).has_value());
        QCOMPARE(readFile(path).value(), QByteArray("second"));
        QCOMPARE(int(QFile(path).permissions() & 0x7077), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("file.json")});
    }

    void saveToFileWritesThroughASymlink()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("dotfiles/bashrc"));
        const QString link = dir.filePath(QStringLiteral(".bashrc"));
        QVERIFY(saveToFile(real, "old").has_value());
        QVERIFY(QFile::link(real, link));
        QVERIFY(saveToFile(link, "new").has_value());
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(real).value(), QByteArray("new"));
    }

    void saveToFileReportsFailure()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QVERIFY(saveToFile(blocker, "x").has_value());
        // A file stands where the folder should be.
        const auto result = saveToFile(blocker + QStringLiteral("/inside.txt"), "y");
        QVERIFY(!result.has_value());
        QVERIFY(!result.error().isEmpty());
        QVERIFY(!readFile(dir.filePath(QStringLiteral("missing"))).has_value());
    }

    // A child that QProcess starts holds its three standard streams only, while the
    // parent has an inheritable descriptor open.
    void qprocessChildrenKeepOnlyTheirStandardStreams()
    {
        test::InheritableDescriptor careless;
        QVERIFY(careless.isInheritable());

        QProcess process;
        process.setProgram(QStringLiteral("/bin/bash"));
        process.setArguments({QStringLiteral("-c"), test::listDescriptorsScript()});
        process.setStandardInputFile(QProcess::nullDevice());
        isolateChild(process);
        process.start();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray text = process.readAllStandardOutput();
        QString why;
        QVERIFY2(test::listsOnlyStandardStreams(text, careless, &why), qPrintable(why));
    }

    void shellQuoteReachesBashLiterally_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("plain") << QStringLiteral("nginx.conf");
        QTest::newRow("empty") << QString();
        QTest::newRow("space") << QStringLiteral("/Users/me/Application Support/Zenk");
        QTest::newRow("single quote") << QStringLiteral("it's");
        QTest::newRow("double quote") << QStringLiteral("say \"hi\"");
        QTest::newRow("command substitution") << QStringLiteral("$(touch /tmp/zenk-pwned)");
        QTest::newRow("backticks") << QStringLiteral("`id`");
        QTest::newRow("variables and globs") << QStringLiteral("$HOME/*.php ~ ;&|<>");
        QTest::newRow("newline") << QStringLiteral("a\nb");
        QTest::newRow("unicode") << QStringLiteral("café – 日本");
        QTest::newRow("leading dash") << QStringLiteral("-n");
    }

    void shellQuoteReachesBashLiterally()
    {
        QFETCH(QString, word);
        QProcess bash;
        bash.start(QStringLiteral("/bin/bash"),
                   {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + shellJoin({word})});
        QVERIFY(bash.waitForFinished(5000));
        QCOMPARE(bash.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()), word);
    }

    void shellJoinKeepsWordBoundaries()
    {
        QProcess bash;
        const QStringList words{QStringLiteral("a b"), QString(), QStringLiteral("c'd")};
        bash.start(QStringLiteral("/bin/bash"),
                   {QStringLiteral("-c"), QStringLiteral("printf '[%s]' ") + shellJoin(words)});
        QVERIFY(bash.waitForFinished(5000));
        QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()), QStringLiteral("[a b][][c'd]"));
    }

    // Shared objects end newest first, except that an end registered to come before the
    // others does, even when it was registered before objects that were made later.
    void sharedObjectsEndInOrder()
    {
        struct Noted {
            QString name;
            QStringList* ended;
            ~Noted() { ended->append(name); }
        };
        static QStringList ended;
        ended.clear();
        const auto newer = [] {
            return &SharedObjects::make<Noted>("newer", [] { return new Noted{QStringLiteral("newer"), &ended}; });
        };
        Noted& older = SharedObjects::make<Noted>("older", [] { return new Noted{QStringLiteral("older"), &ended}; });
        SharedObjects::atEndBeforeOthers([] { ended.append(QStringLiteral("first")); });
        Noted* made = newer();
        QCOMPARE(older.name, QStringLiteral("older"));
        QCOMPARE(newer(), made); // made once
        QVERIFY(ended.isEmpty());
        SharedObjects::endAll();
        QCOMPARE(ended, (QStringList{QStringLiteral("first"), QStringLiteral("newer"), QStringLiteral("older")}));
        SharedObjects::endAll();
        QCOMPARE(ended.size(), 3);
    }

    // A shared main-thread object whose last pointer goes while the application object
    // ends (held by a queued call the event queue throws away) is deleted, and the
    // program ends instead of waiting on the queue's lock.
    void sharedMainThreadObjectEndsWithTheApplication()
    {
        QProcess program;
        program.start(QStringLiteral(ZENK_RELEASE_AT_EXIT), {});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        const bool finished = program.waitForFinished(30000);
        if (!finished) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY2(finished, "the program did not end: the object's release waited on the event queue");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // While the application runs, the last pointer going posts the deletion: the object
    // lives until the main thread gets to it.
    void sharedMainThreadObjectGoesLaterWhileTheApplicationRuns()
    {
        QPointer<QObject> watch;
        {
            std::shared_ptr<QObject> held = sharedOnMainThread(new QObject);
            watch = held.get();
        }
        QVERIFY(watch);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!watch);
    }
};

QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_platform.moc"
