// The "Mails" window as the application makes it: the window host puts the mail view
// with its model into the window, and the model answers the calls the application
// makes after a click on a new-mail notification.
#include "MailWindowContent.h"
#include "capture/mail/MailViewModel.h"
#include "capture/mail/PersistenceController.h"
#include "desktop/AppWindows.h"
#include "shell/MainMenuModel.h"
#include "settings/SettingsWindowModel.h"

#include "QuickWindowHost.h"

#include <QApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Shell_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_MailWindowPlugin)

using namespace zenk;

namespace {

QObject* findItem(QObject* root, const QString& name)
{
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    if (auto* window = qobject_cast<QQuickWindow*>(root)) return findItem(window->contentItem(), name);
    for (QObject* child : root->children()) {
        if (QObject* found = findItem(child, name)) return found;
    }
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (child->parent() == root) continue;
            if (QObject* found = findItem(child, name)) return found;
        }
    }
    return nullptr;
}

} // namespace

class TestMailShellWindow : public QObject {
    Q_OBJECT

private slots:
    void theMailsWindowShowsTheMailView()
    {
        StoredMail mail;
        mail.id = "id_0abc";
        mail.messageId = "m@x";
        mail.subject = "Welcome";
        mail.mailbox = "Shop";
        mail.addresses = {{"shop@x.test", "", "from"}};
        QVERIFY(PersistenceController::shared().container().insert(mail));

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& w) { warnings += w; });
        SettingsWindowModel settings;
        MainMenuModel menu;
        AppWindowContents::registerContent(AppWindow::mails, {mailWindowComponent(), &makeMailWindowModel});
        QuickWindowHost host(engine);
        host.setModels(settings, menu);
        host.create(AppWindow::mails, false);
        QQuickWindow* window = host.window(AppWindow::mails);
        QVERIFY(window);
        // The content is made in slices after the window is.
        QTRY_VERIFY_WITH_TIMEOUT(host.content(AppWindow::mails), 30000);
        QVERIFY2(!findItem(window, "placeholderMessage"), "the window shows its placeholder");
        QObject* list = findItem(window, "mailList");
        QVERIFY(list);
        // Made but not shown, the window reads nothing; shown, it reads its list.
        QTest::qWait(300);
        QCOMPARE(list->property("count").toInt(), 0);
        host.makeKeyAndOrderFront(AppWindow::mails);
        QTRY_COMPARE(list->property("count").toInt(), 1);

        auto* model = qobject_cast<MailViewModel*>(host.contentModel(AppWindow::mails));
        QVERIFY(model);
        // The window came up with the first mail of the mailbox selected.
        QTRY_COMPARE(model->selectedMailID(), std::optional<QString>("id_0abc"));
        // What the application does after a notification click.
        model->setProperty("selectedMailbox", "Shop");
        QVERIFY(QMetaObject::invokeMethod(model, "filterMails"));
        QVERIFY(QMetaObject::invokeMethod(model, "selectMail", Q_ARG(QString, "id_0abc")));
        QTRY_COMPARE(findItem(window, "detailSubject")->property("text").toString(), QString("Welcome"));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0).toString()));
        AppWindowContents::registerContent(AppWindow::mails, {});
    }
};

QTEST_MAIN(TestMailShellWindow)
#include "tst_mail_shell_window.moc"
