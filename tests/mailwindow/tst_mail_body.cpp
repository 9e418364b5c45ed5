// A mail body in the real web view (under Xvfb): the mail's own HTML shows with its
// inline images, a plain-text mail shows its text, its scripts do not run, and nothing it
// references is fetched from anywhere.
#include "MailWindowActions.h"
#include "capture/mail/MailViewModel.h"

#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QJSValue>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_MailWindowPlugin)

using namespace zenk;

// A mail body of 400 x 300 in a window of its own, once its HTML (titled "mail") loaded.
struct ShownBody {
    QQmlEngine engine;
    std::unique_ptr<QObject> body;
    QQuickWindow window;
    QObject* view = nullptr;

    // An empty text when the body shows; else what went wrong.
    QString show(const QString& html)
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import Zenk.MailWindow\nMailBody { width: 400; height: 300 }", QUrl());
        body.reset(component.createWithInitialProperties({{"html", html}, {"bodyHtml", html}, {"raw", "raw"}}));
        if (!body) return component.errorString();
        window.resize(400, 300);
        qobject_cast<QQuickItem*>(body.get())->setParentItem(window.contentItem());
        window.show();
        view = body->findChild<QObject*>("bodyView");
        if (!view) return QStringLiteral("no bodyView");
        if (!QTest::qWaitFor([&] { return view->property("title").toString() == "mail" && !view->property("loading").toBool(); }, 20000))
            return QStringLiteral("not loaded; title: ") + view->property("title").toString();
        return {};
    }
};

// The detail pane of the view model's selected mail in a window of its own, once its
// body loaded.
struct ShownDetail {
    QQmlEngine engine;
    std::unique_ptr<QObject> pane;
    QQuickWindow window;
    QObject* view = nullptr;
    int evaluations = 0;

    QString show(MailViewModel& model)
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import Zenk.MailWindow\nMailDetail { width: 500; height: 400 }", QUrl());
        pane.reset(component.createWithInitialProperties({{"detail", model.detail()},
                                                          {"model", QVariant::fromValue(static_cast<QObject*>(&model))}}));
        if (!pane) return component.errorString();
        window.resize(500, 400);
        qobject_cast<QQuickItem*>(pane.get())->setParentItem(window.contentItem());
        window.show();
        if (!QTest::qWaitFor([&] { return (view = pane->findChild<QObject*>("bodyView")) != nullptr; }, 5000))
            return QStringLiteral("no bodyView");
        if (!QTest::qWaitFor([&] { return view->property("url").toString().startsWith("zenk-mail://") && !view->property("loading").toBool(); }, 20000))
            return QStringLiteral("not loaded: ") + view->property("url").toString();
        return {};
    }

    // The value of a JavaScript expression in the page, run in the application's own
    // world (the mail's scripts stay off): it comes back, percent-encoded, as the page's
    // title.
    // A script sent right after the page loaded may be dropped, so it is sent again
    // until its answer comes.
    QString evaluate(const QString& expression)
    {
        const QString marker = QStringLiteral("result %1: ").arg(++evaluations);
        for (int attempt = 0; attempt < 10; ++attempt) {
            QMetaObject::invokeMethod(view, "runJavaScript",
                                      Q_ARG(QString, "document.title = '" + marker + "' + encodeURIComponent(" + expression + ")"),
                                      Q_ARG(quint32, 1), Q_ARG(QJSValue, QJSValue()));
            if (QTest::qWaitFor([&] { return view->property("title").toString().startsWith(marker); }, 1000))
                return QUrl::fromPercentEncoding(view->property("title").toString().mid(marker.size()).toUtf8());
        }
        return QStringLiteral("<no answer>");
    }
};

// A store and mail folder with one mail selected in a view model.
struct MailFixture {
    QTemporaryDir dir;
    std::shared_ptr<MailStore> store = MailStore::open(dir.filePath("ZenkCoreData.sqlite"));
    QString folder = dir.filePath("mail/");
    std::unique_ptr<MailViewModel> model;

    bool select(StoredMail mail)
    {
        QDir().mkpath(folder);
        if (!store->insert(mail)) return false;
        model = std::make_unique<MailViewModel>(store, folder);
        model->selectMail(*mail.id);
        return QTest::qWaitFor([&] { return model->hasSelectedMail(); }, 5000);
    }
};

StoredMail newMail(const QString& id)
{
    StoredMail m;
    m.id = id;
    m.messageId = id + "@shop.test";
    m.subject = QStringLiteral("S");
    m.mailbox = QStringLiteral("Default");
    m.addresses = {{"shop@shop.test", "Shop", "from"}, {"dev@x.test", "", "to"}};
    return m;
}

// Records what the desktop is asked to open.
class DesktopRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class TestMailBody : public QObject {
    Q_OBJECT

private slots:
    void scriptsOffAndNothingLoadedFromOutside()
    {
        QTcpServer outside;
        QVERIFY(outside.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&outside, &QTcpServer::newConnection, this, [&] {
            ++connections;
            delete outside.nextPendingConnection();
        });
        const QString base = QString("http://127.0.0.1:%1/").arg(outside.serverPort());
        const QString html = "<html><head><title>mail</title><link rel=stylesheet href='" + base + "style.css'></head><body>"
                             "<img src='" + base + "pixel.gif'><iframe src='" + base + "frame'></iframe>"
                             "<script>document.title = 'script ran'</script><p>hello</p></body></html>";

        ShownBody shown;
        const QString problem = shown.show(html);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QTest::qWait(1500);
        QCOMPARE(shown.view->property("title").toString(), QString("mail"));
        QCOMPARE(connections, 0);
    }

    // Clicked in the mail, a web or mail link goes to the desktop and any other scheme goes
    // nowhere, also as a form's target. The probe fills the upper half of the mail, an
    // https link the lower half: once that link arrived, the probe's click was handled.
    void onlyWebAndMailLinksLeaveTheMail_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("opened");  // what the desktop gets from the probe, or empty
        const QString link = "<a href='%1' style='display:block;height:150px'>probe</a>";
        QTest::newRow("https link") << link.arg("https://shop.test/reset?token=t") << "https://shop.test/reset?token=t";
        QTest::newRow("mailto link") << link.arg("mailto:help@shop.test") << "mailto:help@shop.test";
        QTest::newRow("zenk link") << link.arg("zenk://site/unlink?name=shop") << "";
        QTest::newRow("smb link") << link.arg("smb://attacker.example/share") << "";
        QTest::newRow("file link") << link.arg("file:///etc/passwd") << "";
        QTest::newRow("form sent to zenk")
            << "<form action='zenk://site/unlink' method='get'><button style='width:400px;height:150px'>probe</button></form>"
            << "";
    }
    void onlyWebAndMailLinksLeaveTheMail()
    {
        QFETCH(QString, probe);
        QFETCH(QString, opened);
        DesktopRecorder desktop;
        const QStringList schemes{"http", "https", "mailto", "zenk", "smb", "file"};
        for (const QString& scheme : schemes) QDesktopServices::setUrlHandler(scheme, &desktop, "open");
        const QUrl sentinel("https://sentinel.test/");
        const QString html = "<html><head><title>mail</title></head><body style='margin:0'>" + probe
                             + "<a href='" + sentinel.toString() + "' style='display:block;height:150px'>sentinel</a></body></html>";
        ShownBody shown;
        const QString problem = shown.show(html);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QTest::qWait(500);  // the page's first frame, which takes the clicks

        QTest::mouseClick(&shown.window, Qt::LeftButton, {}, QPoint(200, 75));
        QTest::qWait(200);
        QTest::mouseClick(&shown.window, Qt::LeftButton, {}, QPoint(200, 225));
        QVERIFY2(QTest::qWaitFor([&] { return desktop.opened.contains(sentinel); }, 10000), "the sentinel link never reached the desktop");
        QTest::qWait(300);
        QList<QUrl> expected;
        if (!opened.isEmpty()) expected << QUrl(opened);
        expected << sentinel;
        QCOMPARE(desktop.opened, expected);
        for (const QString& scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
    }

    // An image the HTML names by Content-ID shows from the mail's own folder; a
    // Content-ID the mail has no part for shows nothing, and neither does another mail's
    // page that names this mail's part.
    void inlineImagesComeFromTheMailsOwnParts()
    {
        MailFixture f;
        QDir().mkpath(f.folder + "abc");
        QImage logo(7, 5, QImage::Format_RGB32);
        logo.fill(Qt::darkGreen);
        QVERIFY(logo.save(f.folder + "abc/logo.png", "PNG"));
        StoredMail mail = newMail("id_abc");
        mail.html = "<html><body><img id='logo' src='cid:logo@shop.test'><img id='none' src='cid:none@shop.test'></body></html>";
        mail.attachments = {{"logo.png", "image/png", f.folder + "abc/logo.png", "68", "logo@shop.test"}};
        QVERIFY(f.select(mail));
        ShownDetail shown;
        const QString problem = shown.show(*f.model);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QTRY_COMPARE_WITH_TIMEOUT(shown.evaluate("document.getElementById('logo').naturalWidth + 'x' + "
                                                 "document.getElementById('logo').naturalHeight"),
                                  QString("7x5"), 10000);
        QCOMPARE(shown.evaluate("document.getElementById('none').complete + ' ' + document.getElementById('none').naturalWidth"),
                 QString("true 0"));

        // Another mail that names the same Content-ID, shown at the same time.
        MailFixture other;
        StoredMail stranger = newMail("id_other");
        stranger.html = "<html><body><img id='logo' src='cid:logo@shop.test'></body></html>";
        QVERIFY(other.select(stranger));
        ShownDetail second;
        const QString secondProblem = second.show(*other.model);
        QVERIFY2(secondProblem.isEmpty(), qPrintable(secondProblem));
        QTRY_COMPARE_WITH_TIMEOUT(second.evaluate("document.getElementById('logo').complete"), QString("true"), 10000);
        QCOMPARE(second.evaluate("document.getElementById('logo').naturalWidth"), QString("0"));
    }

    // A plain-text mail (what mail() sends) shows its text, as text: markup in it is not
    // markup; its HTML source is empty; it is set in a monospaced font with the header's inset.
    void aPlainTextMailShowsItsText()
    {
        MailFixture f;
        StoredMail mail = newMail("id_text");
        mail.text = QString::fromUtf8("Gr\u00fc\u00dfe aus K\u00f6ln\n<b>not bold</b>");
        mail.textAsHtml = textAsHtml(*mail.text);
        QVERIFY(f.select(mail));
        ShownDetail shown;
        const QString problem = shown.show(*f.model);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(shown.evaluate("document.body.innerText"), *mail.text);
        QCOMPARE(shown.evaluate("document.getElementsByTagName('b').length"), QString("0"));
        // Drawn as mail programs draw text, not in the web view's serif default, and
        // inset as far as the header's 30 points, not flush against the edge.
        QCOMPARE(shown.evaluate("getComputedStyle(document.body).fontFamily"), QString("monospace"));
        QCOMPARE(shown.evaluate("(function() { const r = document.createRange(); r.selectNodeContents(document.body);"
                                " return Math.round(r.getBoundingClientRect().left); })()"),
                 QString("30"));
        QObject* htmlSource = shown.pane->findChild<QObject*>("htmlSourceItem");
        QVERIFY(htmlSource);
        QCOMPARE(shown.pane->findChild<QObject*>("bodyLoader")->property("item").value<QObject*>()->property("html").toString(),
                 QString());
    }

    // The whole mail window (list, detail, header pane and the body's web view) while 600
    // mails arrive: the chosen mail keeps its row highlighted, and each time the body has
    // loaded, the subject, the Message-ID and the body shown are one mail's; also for a
    // mail chosen as it arrives, in the middle of the burst.
    void theOpenMailIsOneMailThroughABurst()
    {
        QTemporaryDir dir;
        auto store = MailStore::open(dir.filePath("ZenkCoreData.sqlite"));
        const QString folder = dir.filePath("mail/");
        QDir().mkpath(folder);
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        auto numbered = [&](int i) {
            StoredMail m = newMail(QString("burst-%1").arg(i));
            m.subject = QString("burst-%1").arg(i);
            m.date = start.addSecs(i);
            m.text = QString("body %1").arg(i);
            m.textAsHtml = textAsHtml(*m.text);
            m.headers = {{"Message-ID", QString("Message-ID: <burst-%1@shop.test>").arg(i)}};
            return m;
        };
        for (int i = 0; i < 150; ++i) store->insertQueued(numbered(i), {});
        store->waitForQueued();
        MailViewModel model(store, folder);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import Zenk.MailWindow\nMailView { width: 1100; height: 700 }", QUrl());
        std::unique_ptr<QObject> view(component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}}));
        QVERIFY2(view, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(1100, 700);
        qobject_cast<QQuickItem*>(view.get())->setParentItem(window.contentItem());
        window.show();
        QObject* list = view->findChild<QObject*>("mailList");
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), MailViewModel::pageSize, 10000);
        model.selectRow(60);
        QTRY_VERIFY(model.selectedMail() && model.selectedMail()->id == QString("burst-89"));

        QObject* body = nullptr;
        QTRY_VERIFY((body = view->findChild<QObject*>("bodyView")) != nullptr);
        MailBodyPage* page = view->findChild<MailBodyPage*>();
        QVERIFY(page);
        QObject* subject = view->findChild<QObject*>("detailSubject");
        QVERIFY(subject);
        int evaluations = 0;
        auto bodyText = [&]() -> QString {
            const QString marker = QStringLiteral("text %1: ").arg(++evaluations);
            for (int attempt = 0; attempt < 10; ++attempt) {
                QMetaObject::invokeMethod(body, "runJavaScript",
                                          Q_ARG(QString, "document.title = '" + marker + "' + encodeURIComponent(document.body.innerText)"),
                                          Q_ARG(quint32, 1), Q_ARG(QJSValue, QJSValue()));
                if (QTest::qWaitFor([&] { return body->property("title").toString().startsWith(marker); }, 1000))
                    return QUrl::fromPercentEncoding(body->property("title").toString().mid(marker.size()).toUtf8());
            }
            return QStringLiteral("<no answer>");
        };
        // What the window shows once the body of the current page has loaded. A new body
        // loads a moment after its header is shown (the page is made on the next turn of
        // the event loop, then the web view loads it): the header may stand over the
        // previous body only until then, never once loading has settled.
        QStringList mismatches;
        QString chosen = QStringLiteral("burst-89");
        auto compare = [&](const QString& when) {
            QString shownSubject, text;
            const bool matched = QTest::qWaitFor([&] {
                if (body->property("url").toUrl() != page->page() || body->property("loading").toBool())
                    return false;
                shownSubject = subject->property("text").toString();
                text = bodyText();
                return text.trimmed() == "body " + shownSubject.section(u'-', 1);
            }, 10000);
            if (!matched) {
                mismatches << (shownSubject.isEmpty() ? when + ": the body never loaded"
                                                      : QString("%1: %2 over \"%3\"").arg(when, shownSubject, text));
                return;
            }
            if (model.headerLines() != QStringList{QString("Message-ID: <%1@shop.test>").arg(shownSubject)})
                mismatches << when + ": headers " + model.headerLines().join(" ");
            const int row = list->property("currentIndex").toInt();
            if (row != model.selectedRow() || row < 0 || model.mails()->rows().at(row).pk != model.selectedMail()->pk)
                mismatches << QString("%1: row %2 highlighted, %3 selected").arg(when).arg(row).arg(model.selectedRow());
        };
        compare("before");

        for (int chunk = 0; chunk < 15; ++chunk) {
            for (int i = 0; i < 40; ++i) store->insertQueued(numbered(1000 + chunk * 40 + i), {});
            QTest::qWait(120);
            if (chunk == 5 || chunk == 10) {
                // The newest mail as it arrives, chosen from the top of the list.
                QTRY_VERIFY(!model.reading());
                model.selectRow(0);
                const qint64 newest = model.mails()->rows().at(0).pk;
                QTRY_VERIFY(model.selectedMail() && model.selectedMail()->pk == newest);
                chosen = *model.selectedMail()->id;
            }
            if (model.selectedMail() && model.selectedMail()->id != chosen)
                mismatches << QString("chunk %1: %2 selected, %3 chosen").arg(chunk).arg(*model.selectedMail()->id, chosen);
            compare(QString("chunk %1").arg(chunk));
        }
        store->waitForQueued();
        QTRY_VERIFY_WITH_TIMEOUT(model.mails()->total() == 750 && !model.reading(), 10000);
        compare("after");
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join("\n")));
        QCOMPARE(*model.selectedMail()->id, chosen);
    }

    // The context menu's two source choices each open a window of their own, titled after
    // the choice and holding the matching text; a second choice opens a second window.
    // Another mail selected changes the body and its parts together: one load, under a
    // new page, and the page before no longer reaches any part; the last page goes with
    // the body.
    void aBodyChangeLoadsOncePerPage()
    {
        MailWindowActions actions;
        auto page = std::make_unique<MailBodyPage>();
        // Each load: the body and the page the view is asked to load it under.
        QList<QVariantList> loads;
        connect(page.get(), &MailBodyPage::loadsChanged, this, [&] {
            QCOMPARE(page->loads(), int(loads.size()) + 1);
            loads << QVariantList{page->bodyHtml(), page->page()};
        });
        page->setActions(&actions);
        page->setBodyHtml(QStringLiteral("<p>one</p>"));
        page->setParts({QVariantMap{{"contentId", "a@x"}, {"contentType", "image/png"}, {"path", "/nowhere/a.png"}}});
        QTRY_COMPARE(loads.size(), 1);
        QTest::qWait(20);
        QCOMPARE(loads.size(), 1);
        const QUrl first = loads.at(0).at(1).toUrl();
        QCOMPARE(first.scheme(), QStringLiteral("zenk-mail"));
        QCOMPARE(loads.at(0).at(0).toString(), QStringLiteral("<p>one</p>"));
        QCOMPARE(actions.pagesHeld(), 1);

        page->setParts({});
        page->setBodyHtml(QStringLiteral("<p>two</p>"));
        QTRY_COMPARE(loads.size(), 2);
        QCOMPARE(loads.at(1).at(0).toString(), QStringLiteral("<p>two</p>"));
        QVERIFY(loads.at(1).at(1).toUrl() != first);
        QCOMPARE(page->page(), loads.at(1).at(1).toUrl());
        QCOMPARE(actions.pagesHeld(), 1);

        page->setBodyHtml(QStringLiteral("<p>two</p>")); // unchanged: nothing to load
        QTest::qWait(20);
        QCOMPARE(loads.size(), 2);
        page.reset();
        QCOMPARE(actions.pagesHeld(), 0);
    }

    void sourceChoicesOpenWindowsOfTheirOwn_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("html") << "htmlSourceItem" << "HTML source" << "<p>the html</p>";
        QTest::newRow("raw") << "rawContentItem" << "Raw content" << "Subject: the raw\n\nbody";
    }
    void sourceChoicesOpenWindowsOfTheirOwn()
    {
        QFETCH(QString, item);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import Zenk.MailWindow\nMailBody { width: 400; height: 300 }", QUrl());
        std::unique_ptr<QObject> body(
            component.createWithInitialProperties({{"html", "<p>the html</p>"}, {"raw", "Subject: the raw\n\nbody"}}));
        QVERIFY2(body, qPrintable(component.errorString()));
        QObject* choice = body->findChild<QObject*>(item);
        QVERIFY(choice);
        auto sourceWindows = [&] {
            QList<QQuickWindow*> found;
            for (QWindow* window : QGuiApplication::topLevelWindows()) {
                auto* quick = qobject_cast<QQuickWindow*>(window);
                if (quick && quick->isVisible() && quick->title() == title)
                    found << quick;
            }
            return found;
        };
        QCOMPARE(sourceWindows().size(), 0);
        QVERIFY(QMetaObject::invokeMethod(choice, "triggered"));
        QTRY_COMPARE(sourceWindows().size(), 1);
        QQuickWindow* window = sourceWindows().first();
        QObject* shown = window->findChild<QObject*>("sourceText");
        QVERIFY(shown);
        QCOMPARE(shown->property("text").toString(), text);
        QVERIFY(QMetaObject::invokeMethod(choice, "triggered"));
        QTRY_COMPARE(sourceWindows().size(), 2);
        for (QQuickWindow* open : sourceWindows())
            open->close(); // a closed source window destroys itself
        QTRY_COMPARE(sourceWindows().size(), 0);
    }
};

int main(int argc, char** argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    MailWindowActions::enableWebBodies(true);
    TestMailBody test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mail_body.moc"
