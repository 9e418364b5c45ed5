// The application binary as a user launches it, on an X server with the xcb platform: the
// first launch shows the onboarding window and a normal launch the sites window, with no
// other top-level window mapped at any moment (the pages rendered for site previews
// included), and neither prints a QML warning. The two launches share one private home;
// the ports are free loopback ports and no helper answers.

#include "core/UserDefaults.h"
#include "tests/support/QmlWarnings.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/X11Windows.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <memory>

using namespace zenk;

namespace {

// The live descendants of `pid` whose command line contains `text`.
QSet<qint64> descendantsNaming(qint64 pid, const QByteArray& text)
{
    const QList<test::ProcessInfo> table = test::processTable();
    QSet<qint64> tree{pid};
    for (bool grew = true; grew;) {
        grew = false;
        for (const test::ProcessInfo& p : table)
            if (tree.contains(p.ppid) && !tree.contains(p.pid)) {
                tree.insert(p.pid);
                grew = true;
            }
    }
    QSet<qint64> found;
    for (const test::ProcessInfo& p : table)
        if (p.pid != pid && tree.contains(p.pid) && p.commandLine.contains(text))
            found.insert(p.pid);
    return found;
}

} // namespace

class LaunchWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::X11WindowWatch> m_windows;

private slots:
    void initTestCase()
    {
        const QString missing = test::missingProgram({test::AppProcess::executable()});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        m_windows = std::make_unique<test::X11WindowWatch>();
        QVERIFY2(m_windows->isWatching(), qPrintable(m_windows->error()));
        QVERIFY2(m_windows->viewable().isEmpty(), "the X server shows windows before the application started");

        test::useFreePorts();
        UserDefaults::setValue("zenk_sites_path", test::testRoot() + QStringLiteral("/Sites"));
        // A helper socket set by hand is used as it is: nothing answers there, nothing is installed.
        qputenv("ZENK_HELPER_SOCKET", QFile::encodeName(test::testRoot() + QStringLiteral("/no-helper.sock")));
    }

    void launchMapsOnlyItsWindowAndPrintsNoQmlWarning_data()
    {
        QTest::addColumn<bool>("onboardingCompleted");
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("rendersPreviews");
        // In this order: the first launch, then the launches after the onboarding.
        QTest::newRow("first launch: onboarding") << false << QStringLiteral("Zenk") << false;
        QTest::newRow("normal launch: sites") << true << QStringLiteral("Applications") << true;
    }

    void launchMapsOnlyItsWindowAndPrintsNoQmlWarning()
    {
        QFETCH(bool, onboardingCompleted);
        QFETCH(QString, window);
        QFETCH(bool, rendersPreviews);
        if (onboardingCompleted)
            UserDefaults::setValue("onboarding_completed", true);
        QCOMPARE(UserDefaults::contains("onboarding_completed"), onboardingCompleted);

        m_windows->forgetMapped();
        test::AppProcess app;
        QVERIFY2(app.start(), qPrintable(app.errorString()));
        const auto diagnostics = [&] {
            return QStringLiteral("\nmapped: ") + test::describe(m_windows->mapped()).join(QStringLiteral(", "))
                   + app.diagnostics();
        };
        const auto shown = [&] {
            for (const test::X11Window& w : m_windows->mapped())
                if (w.title == window)
                    return true;
            return false;
        };
        QVERIFY2(test::waitFor(shown, 60000), qPrintable(QStringLiteral("no window \"") + window + QStringLiteral("\"") + diagnostics()));
        QSet<qint64> renderers;
        if (rendersPreviews) {
            // The sites window asks for its sites' previews: wait until a page renderer runs.
            const bool rendering = test::waitFor([&] {
                renderers = descendantsNaming(app.pid(), "zenk-preview-renderer");
                return !renderers.isEmpty();
            }, 60000);
            QVERIFY2(rendering, qPrintable(QStringLiteral("no site preview was rendered") + diagnostics()));
        }
        // A few seconds more for anything else the launch would show.
        QTest::qWait(4000);
        const QList<test::X11Window> mapped = m_windows->mapped();
        const QList<test::X11Window> viewable = m_windows->viewable();

        QVERIFY2(app.quit(), qPrintable(diagnostics()));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);

        for (const test::X11Window& w : mapped)
            QVERIFY2(w.title == window && w.windowClass == QLatin1String("Zenk"),
                     qPrintable(QStringLiteral("an unexpected window was mapped: ") + w.describe() + diagnostics()));
        QVERIFY2(viewable.size() == 1 && viewable.first().title == window,
                 qPrintable(QStringLiteral("shown: ") + test::describe(viewable).join(QStringLiteral(", "))));
        const QStringList warnings = test::qmlWarnings(app.output());
        QVERIFY2(warnings.isEmpty(), qPrintable(QStringLiteral("QML warnings:\n") + warnings.join(QLatin1Char('\n'))));
        // Quitting ends the page renderer with the application.
        const bool rendererGone = test::waitFor([&] {
            for (qint64 pid : std::as_const(renderers))
                if (test::isAlive(pid))
                    return false;
            return true;
        }, 15000);
        QVERIFY2(rendererGone, qPrintable(test::describeProcesses(renderers)));
    }
};

QTEST_GUILESS_MAIN(LaunchWindowsTest)
#include "tst_launch_windows.moc"
