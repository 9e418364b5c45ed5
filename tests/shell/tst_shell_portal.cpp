// The desktop portal as the shell uses it, against a stand-in portal on this test's own
// session bus: the global shortcuts' session, binding and activation, and the colour
// scheme the "auto" appearance follows.

#include "desktop/Appearance.h"
#include "settings/KeyboardShortcuts.h"
#include "shell/GlobalShortcuts.h"
#include "tests/support/TestSupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>

using namespace zenk;

namespace {

struct BoundShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& a, const BoundShortcut& s)
{
    a.beginStructure();
    a << s.id << s.properties;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, BoundShortcut& s)
{
    a.beginStructure();
    a >> s.id >> s.properties;
    a.endStructure();
    return a;
}

} // namespace

Q_DECLARE_METATYPE(BoundShortcut)
Q_DECLARE_METATYPE(QList<BoundShortcut>)

namespace {

const QString kPath = "/org/freedesktop/portal/desktop";

// The portal object: both interfaces are adaptors of one object at the portal's path.
class Portal : public QObject, public QDBusContext {
    Q_OBJECT
public:
    explicit Portal(QDBusConnection bus) : m_bus(bus) {}

    QMutex lock;
    QStringList boundIds;
    QHash<QString, QString> triggers;
    QString session;
    uint colorScheme = 1;
    // While holding, the portal keeps its answers (replies and request responses) until
    // release(), as a portal that is slow to start does.
    bool holding = false;
    QList<std::function<void()>> held;

    // Runs `answer(false)` now, or delays the reply of the call being handled and keeps
    // `answer(true)`, which then sends it, for release().
    void answer(std::function<void(bool delayed)> answer)
    {
        QMutexLocker locker(&lock);
        if (!holding) {
            locker.unlock();
            answer(false);
            return;
        }
        setDelayedReply(true);
        held << [answer = std::move(answer)] { answer(true); };
    }

    int heldCount()
    {
        QMutexLocker locker(&lock);
        return int(held.size());
    }

    void release()
    {
        QList<std::function<void()>> answers;
        {
            QMutexLocker locker(&lock);
            holding = false;
            answers.swap(held);
        }
        for (const auto& answer : answers)
            answer();
    }

    void reply(const QDBusMessage& call, const QVariant& value) { m_bus.send(call.createReply(value)); }

    QString requestPath(const QString& token)
    {
        QString sender = message().service();
        sender.remove(0, 1).replace('.', '_');
        return QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

    // The answer of a request comes as a signal on the request's own path.
    void respond(const QString& path, const QVariantMap& results)
    {
        QTimer::singleShot(20, this, [this, path, results] {
            QDBusMessage response = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
            response << uint(0) << results;
            m_bus.send(response);
        });
    }

    void activate(const QString& id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, "org.freedesktop.portal.GlobalShortcuts", "Activated");
        QMutexLocker locker(&lock);
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap{};
        m_bus.send(signal);
    }

    void changeScheme(uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString("org.freedesktop.appearance") << QString("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant(value)));
        m_bus.send(signal);
    }

private:
    QDBusConnection m_bus;
};

class ShortcutsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit ShortcutsAdaptor(Portal* portal) : QDBusAbstractAdaptor(portal), m_portal(portal) {}
    uint version() const { return 1; }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options)
    {
        const QString path = m_portal->requestPath(options.value("handle_token").toString());
        QString session = m_portal->message().service();
        session.remove(0, 1).replace('.', '_');
        session = "/org/freedesktop/portal/desktop/session/" + session + "/"
                  + options.value("session_handle_token").toString();
        {
            QMutexLocker locker(&m_portal->lock);
            m_portal->session = session;
        }
        const QDBusMessage call = m_portal->message();
        m_portal->answer([portal = m_portal, call, path, session](bool delayed) {
            if (delayed)
                portal->reply(call, QVariant::fromValue(QDBusObjectPath(path)));
            portal->respond(path, {{"session_handle", session}});
        });
        return QDBusObjectPath(path);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<BoundShortcut>& shortcuts,
                                  const QString&, const QVariantMap& options)
    {
        const QString path = m_portal->requestPath(options.value("handle_token").toString());
        {
            QMutexLocker locker(&m_portal->lock);
            if (session.path() == m_portal->session) {
                for (const BoundShortcut& shortcut : shortcuts) {
                    if (!shortcut.properties.value("description").toString().isEmpty())
                        m_portal->boundIds << shortcut.id;
                    if (shortcut.properties.contains("preferred_trigger"))
                        m_portal->triggers.insert(shortcut.id, shortcut.properties.value("preferred_trigger").toString());
                }
            }
        }
        m_portal->respond(path, {});
        return QDBusObjectPath(path);
    }

private:
    Portal* m_portal;
};

class SettingsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit SettingsAdaptor(Portal* portal) : QDBusAbstractAdaptor(portal), m_portal(portal) {}

public slots:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        if (group != "org.freedesktop.appearance" || key != "color-scheme")
            return QDBusVariant(QVariant(QString()));
        // The portal wraps the value in one variant more.
        const QDBusVariant value(QVariant::fromValue(QDBusVariant(QVariant(m_portal->colorScheme))));
        const QDBusMessage call = m_portal->message();
        m_portal->answer([portal = m_portal, call, value](bool delayed) {
            if (delayed)
                portal->reply(call, QVariant::fromValue(value));
        });
        return value;
    }

private:
    Portal* m_portal;
};

} // namespace

class ShellPortalTest : public QObject {
    Q_OBJECT

private:
    QThread m_thread;
    Portal* m_portal = nullptr;

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<BoundShortcut>();
        qDBusRegisterMetaType<QList<BoundShortcut>>();
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "this test runs on its own session bus");
        // The portal answers from a thread of its own, as another process would.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal");
        m_portal = new Portal(bus);
        new ShortcutsAdaptor(m_portal);
        new SettingsAdaptor(m_portal);
        m_portal->moveToThread(&m_thread);
        m_thread.start();
        QVERIFY(bus.registerObject(kPath, m_portal));
        QVERIFY(bus.registerService("org.freedesktop.portal.Desktop"));
    }

    void shortcutsAreBoundAndTheirActivationRunsTheAction()
    {
        // A combination recorded in the Shortcuts pane goes along as the preferred key.
        KeyboardShortcuts::setCombination("toggleDumps", "Ctrl+Shift+D");
        KeyboardShortcuts::setCombination("openMails", {});
        GlobalShortcuts shortcuts;
        QStringList pressed;
        shortcuts.registerShortcuts([&](const QString& name) { pressed << name; });
        QVERIFY2(test::waitFor([&] { return shortcuts.isRegistered(); }, 10000), "the shortcuts were not bound");
        {
            QMutexLocker locker(&m_portal->lock);
            QCOMPARE(m_portal->boundIds, GlobalShortcuts::names());
            QCOMPARE(m_portal->triggers, (QHash<QString, QString>{{"toggleDumps", "CTRL+SHIFT+d"}}));
        }
        QMetaObject::invokeMethod(m_portal, [this] { m_portal->activate("openMails"); });
        QVERIFY(test::waitFor([&] { return pressed == QStringList{"openMails"}; }));
        QMetaObject::invokeMethod(m_portal, [this] { m_portal->activate("notOurs"); });
        QMetaObject::invokeMethod(m_portal, [this] { m_portal->activate("clearDumps"); });
        QVERIFY(test::waitFor([&] { return pressed.size() == 2; }));
        QCOMPARE(pressed.last(), QString("clearDumps"));

        // A combination recorded later reaches the desktop without a restart; the shortcut
        // still runs once per press.
        KeyboardShortcuts::setCombination("openMails", "Ctrl+Alt+M");
        QVERIFY2(test::waitFor([&] {
                     QMutexLocker locker(&m_portal->lock);
                     return m_portal->triggers.value("openMails") == QLatin1String("CTRL+ALT+m");
                 }, 10000),
                 "the new combination was not bound");
        KeyboardShortcuts::setCombination("openMails", {});
        pressed.clear();
        QMetaObject::invokeMethod(m_portal, [this] { m_portal->activate("openMails"); });
        QVERIFY(test::waitFor([&] { return !pressed.isEmpty(); }));
        QTest::qWait(200);
        QCOMPARE(pressed, QStringList{"openMails"});
    }

    void recordedCombinationsBecomePortalTriggers_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("letter") << "Ctrl+Shift+K" << "CTRL+SHIFT+k";
        QTest::newRow("meta and a function key") << "Alt+Meta+F5" << "ALT+LOGO+F5";
        QTest::newRow("none") << "" << "";
        QTest::newRow("unknown modifier") << "Hyper+K" << "";
    }

    void recordedCombinationsBecomePortalTriggers()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, trigger);
        QCOMPARE(GlobalShortcuts::portalTrigger(sequence), trigger);
    }

    void autoFollowsTheDesktopsColourScheme()
    {
        Appearance& appearance = Appearance::shared();
        appearance.setTheme("auto");
        appearance.setDesktopPaletteIsDark(false);
        appearance.followDesktopScheme();
        QVERIFY(test::waitFor([&] { return appearance.desktopScheme() == Appearance::DesktopScheme::dark; }));
        QVERIFY(appearance.dark());
        QMetaObject::invokeMethod(m_portal, [this] { m_portal->changeScheme(2); });
        QVERIFY(test::waitFor([&] { return !appearance.dark(); }));
        appearance.setTheme("dark");
        QVERIFY(appearance.dark());
    }

    // A portal that takes its time (still starting, or hung) keeps no caller waiting: both
    // calls return while the portal holds its answers, and the answers apply when they come.
    void aSlowPortalKeepsNoCallerWaiting()
    {
        Appearance& appearance = Appearance::shared();
        appearance.setTheme("auto");
        appearance.setDesktopScheme(Appearance::DesktopScheme::light);
        {
            QMutexLocker locker(&m_portal->lock);
            m_portal->colorScheme = 1;
            m_portal->holding = true;
        }
        GlobalShortcuts shortcuts;
        shortcuts.registerShortcuts([](const QString&) {});
        appearance.followDesktopScheme();
        // Both calls reached the portal, which has not answered either: the callers went on.
        QVERIFY2(test::waitFor([&] { return m_portal->heldCount() == 2; }, 10000), "the portal was not asked");
        QVERIFY(!shortcuts.isRegistered());
        QCOMPARE(appearance.desktopScheme(), Appearance::DesktopScheme::light);

        QMetaObject::invokeMethod(m_portal, [this] { m_portal->release(); });
        QVERIFY2(test::waitFor([&] { return shortcuts.isRegistered(); }, 10000), "the late session was not used");
        QVERIFY2(test::waitFor([&] { return appearance.desktopScheme() == Appearance::DesktopScheme::dark; }, 10000),
                 "the late colour scheme was not applied");
        QVERIFY(shortcuts.portalPresent());
    }

    void cleanupTestCase()
    {
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal").unregisterService("org.freedesktop.portal.Desktop");
        m_thread.quit();
        m_thread.wait();
        delete m_portal;
    }
};

QTEST_GUILESS_MAIN(ShellPortalTest)
#include "tst_shell_portal.moc"
