// The mail window's QML over a real store, offscreen: the set-up panel before the first
// mail, then a stored mail in the list and in the detail, without any QML warning.
#include "MailWindowActions.h"
#include "capture/mail/MailViewModel.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Drives one view through two states of the same store, empty and then holding one mail, and reads
// the results back from QML items by their object names. The test builds store, model and engine,
// has the view created with the model as its initial property, and places it in a shown window.
// The insert goes to the store, the model picks it up, and list and detail follow. QML warnings
// are gathered from before the view's creation and judged at the end.
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_MailWindowPlugin)

using namespace zenk;

namespace {

// Searches the object tree and the item tree (list delegates are items without a
// QObject parent).
QObject* findNamed(QObject* root, const QString& name)
{
    // Depth first, and the first match wins, so a name used by several rows yields just one of
    // them. Null is accepted as root and gives null.
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QObject* child : root->children()) {
        if (QObject* found = findNamed(child, name)) return found;
    }
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (child->parent() == root) continue;   // seen above
            if (QObject* found = findNamed(child, name)) return found;
        }
    }
    return nullptr;
}

} // namespace

// The loader stays outside the private slots because Qt Test runs those as test functions.
class TestMailWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QObject> load(QQmlEngine& engine, MailViewModel& model)
    {
        QQmlComponent component(&engine);
        component.setData("import Zenk.MailWindow\nMailView { width: 1100; height: 600 }", QUrl());
        // The model is set during creation, so the first bindings already see it. The view only
        // points to it: the model must outlive the view.
        std::unique_ptr<QObject> view(component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}}));
        if (!view) qWarning("%s", qPrintable(component.errorString()));
        return view;
    }

private slots:
    void setupPanelThenAStoredMail()
    {
        // Declared first and so destroyed last, after the store and model that use paths inside
        // it.
        QTemporaryDir dir;
        auto store = MailStore::open(dir.filePath("ZenkCoreData.sqlite"));
        MailViewModel model(store, dir.filePath("mail/"));
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& w) { warnings += w; });

        auto view = load(engine, model);
        QVERIFY(view);
        QQuickWindow window;
        window.resize(1100, 600);
        // This sets the visual parent only; the unique_ptr still owns the view. The window,
        // declared later, is destroyed before it.
        qobject_cast<QQuickItem*>(view.get())->setParentItem(window.contentItem());
        window.show();
        QObject* setup = findNamed(view.get(), "setupPanel");
        QVERIFY(setup);
        QCOMPARE(setup->property("visible").toBool(), true);
        QVERIFY(findNamed(view.get(), "envLines")->property("text").toString().contains("MAIL_PORT=2525"));
        // The panel stands on the empty states' picture, drawn at half opacity.
        QObject* blurs = findNamed(setup, "blurs");
        QVERIFY(blurs);
        // The image may still be loading, so its status is polled.
        QTRY_COMPARE(blurs->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(blurs->property("opacity").toDouble(), 0.5);
        QCOMPARE(findNamed(view.get(), "noMailboxes")->property("visible").toBool(), true);

        StoredMail mail;
        mail.id = "0123";
        mail.messageId = "m@x";
        mail.subject = "Order shipped";
        mail.mailbox = "Shop";
        // 3 March 2024, 9:05 must come out as 03.03.2024 in the row and 03.03.2024, 09:05 in the
        // detail.
        mail.date = QDateTime(QDate(2024, 3, 3), QTime(9, 5));
        mail.addresses = {{"shop@x.test", "Shop", "from"}, {"amy@x.test", "Amy", "to"}};
        mail.headers = {{"Subject", "Subject: Order shipped"}};
        QVERIFY(store->insert(mail));
        // The shown window's model reads the store's change.
        QVERIFY(model.shown());
        QVERIFY(QTest::qWaitFor([&] { return model.mails()->rowCount() == 1; }, 3000));

        QCOMPARE(setup->property("visible").toBool(), false);
        QObject* list = findNamed(view.get(), "mailList");
        QVERIFY(list);
        QCOMPARE(list->property("count").toInt(), 1);
        // The list can count a row before its delegate exists, and the next lines dereference the
        // found item.
        QVERIFY(QTest::qWaitFor([&] { return findNamed(view.get(), "rowSubject") != nullptr; }, 2000));
        QCOMPARE(findNamed(view.get(), "rowSubject")->property("text").toString(), QString("Order shipped"));
        // The sender is the entry marked "from", shown by its address and not by its name "Shop".
        QCOMPARE(findNamed(view.get(), "rowSender")->property("text").toString(), QString("shop@x.test"));
        QCOMPARE(findNamed(view.get(), "rowDate")->property("text").toString(), QString("03.03.2024"));

        model.selectRow(0);
        QTRY_COMPARE(findNamed(view.get(), "detailSubject")->property("text").toString(), QString("Order shipped"));
        QCOMPARE(findNamed(view.get(), "detailDate")->property("text").toString(), QString("03.03.2024, 09:05"));
        QCOMPARE(findNamed(view.get(), "fromAddress")->property("text").toString(), QString("shop@x.test"));
        QCOMPARE(findNamed(view.get(), "headerList")->property("count").toInt(), 1);
        // On an empty list value(0) returns a default error, so building the message is fine
        // without warnings.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0).toString()));
    }
};

QTEST_MAIN(TestMailWindow)
#include "tst_mail_window.moc"
