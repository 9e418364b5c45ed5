// The "zenk" URL scheme: how each URL is read and what it opens.

#include "ShellFakes.h"

#include "desktop/StudioOrchestrator.h"
#include "settings/KeyboardShortcuts.h"
#include "shell/UrlScheme.h"

#include <QTest>

using namespace zenk;

Q_DECLARE_METATYPE(zenk::UrlSchemeAction)

class ShellUrlSchemeTest : public QObject {
    Q_OBJECT

private slots:
    void urlTable_data()
    {
        using Kind = UrlSchemeAction::Kind;
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("starterKit");
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QString>("pane");
        const QVariant none;
        QTest::newRow("kit and name") << "zenk://create-site?starter-kit=acme/kit&name=blog" << int(Kind::createSite)
                                      << "acme/kit" << QVariant("blog") << "";
        QTest::newRow("name only") << "zenk://create-site?name=blog" << int(Kind::ignore) << "" << none << "";
        QTest::newRow("no query") << "zenk://create-site" << int(Kind::ignore) << "" << none << "";
        QTest::newRow("bare starter-kit") << "zenk://create-site?starter-kit" << int(Kind::createSite) << "starter-kit"
                                          << none << "";
        QTest::newRow("encoded kit kept") << "zenk://create-site?starter-kit=a%2Fb" << int(Kind::createSite) << "a%2Fb"
                                          << none << "";
        QTest::newRow("name first") << "zenk://create-site?name=shop&starter-kit=x=y" << int(Kind::createSite) << "y"
                                    << QVariant("shop") << "";
        QTest::newRow("pane ai") << "zenk://settings?pane=ai" << int(Kind::settingsPane) << "" << none << "ai";
        QTest::newRow("path ai") << "zenk://settings/ai/" << int(Kind::settingsPane) << "" << none << "ai";
        QTest::newRow("pane php") << "zenk://settings?pane=php" << int(Kind::ignore) << "" << none << "";
        QTest::newRow("bare settings") << "zenk://settings" << int(Kind::ignore) << "" << none << "";
        QTest::newRow("pane without value uses path") << "zenk://settings/ai?pane" << int(Kind::settingsPane) << ""
                                                      << none << "ai";
        QTest::newRow("empty pane value") << "zenk://settings/ai?pane=" << int(Kind::ignore) << "" << none << "";
        QTest::newRow("upper-case scheme") << "ZENK://applications" << int(Kind::ignore) << "" << none << "";
        QTest::newRow("other scheme") << "https://applications" << int(Kind::ignore) << "" << none << "";
        QTest::newRow("applications with junk") << "zenk://applications/x/y?z=1#top" << int(Kind::applications) << ""
                                                << none << "";
        QTest::newRow("oauth") << "zenk://oauth?code=1&state=2" << int(Kind::oauth) << "" << none << "";
        QTest::newRow("unknown host") << "zenk://nowhere" << int(Kind::ignore) << "" << none << "";
        QTest::newRow("no scheme") << "applications" << int(Kind::ignore) << "" << none << "";
    }

    void urlTable()
    {
        QFETCH(QString, url);
        QFETCH(int, kind);
        QFETCH(QString, starterKit);
        QFETCH(QVariant, name);
        QFETCH(QString, pane);
        const UrlSchemeAction action = parseUrlSchemeAction(url);
        QCOMPARE(int(action.kind), kind);
        QCOMPARE(action.starterKit, starterKit);
        QCOMPARE(action.name.has_value(), name.isValid());
        if (name.isValid())
            QCOMPARE(*action.name, name.toString());
        QCOMPARE(action.pane, pane);
    }

    void severalUrlsAreHandledInOrder()
    {
        RecordingEnvironment env;
        FakeWindowHost host;
        RecordingStudioOrchestrator orchestrator;
        AppState state(std::make_shared<RecordingEffects>(), orchestrator);
        AppDelegate delegate(env, host, state);
        ManualScheduler clock;
        delegate.setScheduler(clock.scheduler());
        QList<QPair<std::optional<QString>, std::optional<QString>>> wizards;
        delegate.setSiteWizardHandler([&](const std::optional<QString>& kit, const std::optional<QString>& name) {
            wizards.append({kit, name});
        });
        QStringList oauth;
        delegate.setOAuthHandler([&](const QString& url) { oauth << url; });
        // Every oauth address is also announced, for the sign-ins that listen rather than
        // register with the handler; other addresses are not.
        QStringList announced;
        connect(&delegate, &AppDelegate::oauthCallbackReceived, this, [&](const QString& url) { announced << url; });

        delegate.openURLs({"zenk://oauth?code=1", "zenk://settings?pane=php", "zenk://create-site?starter-kit=acme/kit&name=blog",
                           "zenk://settings?pane=ai", "zenk://oauth?code=2&state=s"});
        QCOMPARE(oauth, (QStringList{"zenk://oauth?code=1", "zenk://oauth?code=2&state=s"}));
        QCOMPARE(announced, oauth);
        // The wizard comes after the sites window, on the next turn.
        QCOMPARE(host.calls.first(), QString("create:Applications"));
        QVERIFY(wizards.isEmpty());
        QVERIFY(host.isVisible(AppWindow::settings));
        QCOMPARE(delegate.settingsModel().selectedPane(), QString("ai"));
        clock.runAll();
        QCOMPARE(wizards.size(), 1);
        QCOMPARE(wizards.first().first, std::optional<QString>("acme/kit"));
        QCOMPARE(wizards.first().second, std::optional<QString>("blog"));
        // Opened from a URL, not by the user's click: no event for the wizard's window.
        QVERIFY(!env.calls.contains("track:open_sites_window"));

        delegate.openURLs({"zenk://applications"});
        QVERIFY(env.calls.contains("track:open_sites_window"));
    }

    // The command the Shortcuts pane shows for a desktop's keyboard settings is a URL this
    // scheme reads as that shortcut, and opening it runs the shortcut.
    void desktopCommandsRunTheirShortcut()
    {
        for (const QString& name : KeyboardShortcuts::names()) {
            const QString command = KeyboardShortcuts::desktopCommand(name);
            QVERIFY2(command.startsWith("Zenk "), qPrintable(command));
            const UrlSchemeAction action = parseUrlSchemeAction(command.mid(QString("Zenk ").size()));
            QCOMPARE(int(action.kind), int(UrlSchemeAction::Kind::shortcut));
            QCOMPARE(action.shortcut, name);
        }
        for (const QString url : {"zenk://shortcut/", "zenk://shortcut/notOne", "zenk://shortcut", "zenk://shortcut/openMails/x"})
            QCOMPARE(int(parseUrlSchemeAction(url).kind), int(UrlSchemeAction::Kind::ignore));

        RecordingEnvironment env;
        FakeWindowHost host;
        RecordingStudioOrchestrator orchestrator;
        AppState state(std::make_shared<RecordingEffects>(), orchestrator);
        AppDelegate delegate(env, host, state);
        ManualScheduler clock;
        delegate.setScheduler(clock.scheduler());
        QVERIFY(!host.exists(AppWindow::sites));
        delegate.openURLs({"zenk://shortcut/showSites"});
        QVERIFY(host.isVisible(AppWindow::sites));
    }
};

QTEST_GUILESS_MAIN(ShellUrlSchemeTest)
#include "tst_shell_urlscheme.moc"
