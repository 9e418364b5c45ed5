// The microphone of the site inspector's prompt: the shell's wiring gives each composer a
// button model over a scripted dictation service, the button and the composer share one
// prompt, and the composer's view shows the button only when there is one.
#include "InspectorFixture.h"
#include "tests/support/QmlViewChecks.h"
#include "dictation/DictationButton.h"
#include "shell/DictationWiring.h"
#include "siteswindow/inspector/InspectorPromptComposer.h"
#include "siteswindow/inspector/InspectorServices.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// A statically linked QML module is left out of the program unless something refers to its plugin;
// these macros do that, so that the view's imports can be resolved.
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SitesWindow_InspectorPlugin)

using namespace zenk;
using State = DictationService::State;

namespace {

// Microphone audio that stays open (a live input) and says when it is closed.
class OpenAudio : public QBuffer {
public:
    // 3,200 bytes are 0.1 s of 16-bit audio at 16 kHz. The flag is written by close() alone:
    // destroying the device without closing it leaves the flag false, so the tests need the
    // service to close it.
    explicit OpenAudio(bool* closed) : m_closed(closed)
    {
        setData(QByteArray(3200, '\0'));
        open(QIODevice::ReadOnly);
    }
    // A sequential device has no fixed end, so running out of bytes doesn't finish the dictation;
    // it records until it is stopped.
    bool isSequential() const override { return true; }
    void close() override
    {
        *m_closed = true;
        QBuffer::close();
    }

private:
    bool* m_closed;
};

// Gives one final result at the first call and then nothing. m_done belongs to the engine and a
// new engine is made for each start, so every dictation hears the phrase again.
class OneUtterance : public ISpeechEngine {
public:
    std::optional<QString> begin() override { return std::nullopt; }
    QList<SpeechResult> process(const qint16*, qsizetype) override
    {
        if (m_done) return {};
        m_done = true;
        return {{"with a contact form", true}};
    }
    QList<SpeechResult> end() override { return {}; }

private:
    bool m_done = false;
};

} // namespace

class DictationPromptTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    bool m_available = true;
    bool m_closed = false;
    QStringList m_vocabulary;

    // The callbacks hold this and read the members when they are called, so a test can change
    // m_available after init() has made the offer. The service is returned as a plain pointer,
    // which the receiver has to own.
    void offer()
    {
        offerPromptDictation([this] { return m_available; }, [this] {
            return new DictationService(
                [this](const QString&, QString*) { return std::unique_ptr<QIODevice>(new OpenAudio(&m_closed)); },
                [this](const QString&, const QStringList& vocabulary, QString*) {
                    m_vocabulary = vocabulary;
                    return std::unique_ptr<ISpeechEngine>(new OneUtterance);
                });
        });
    }
    KestroSitePtr site() { return test::makeSite("shop", m_dir.path() + "/shop"); }

private slots:
    // Runs before every test function and every data row. The services are reset first, so that
    // the offer made here is the only one in place.
    void init()
    {
        InspectorServices::reset();
        m_available = true;
        m_closed = false;
        m_vocabulary.clear();
        offer();
    }
    void cleanup() { InspectorServices::reset(); }

    void noButtonWithoutDictation()
    {
        // Changing the flag is enough, since the predicate is asked when the composer is built,
        // not when the offer was made.
        m_available = false;
        InspectorPromptComposer composer(site());
        QVERIFY(!composer.dictation());
        InspectorServices::reset(); // a build without the wiring
        InspectorPromptComposer bare(site());
        QVERIFY(!bare.dictation());
    }

    // Dictation writes after what was typed; typing while it is stopped becomes the base
    // of the next one; the composer going away ends the capture. The engine hears of the
    // names in the site's code.
    void theButtonWritesIntoTheComposersPrompt()
    {
        // The code must exist before the first toggle, as the service reads the site's folder when
        // a dictation starts.
        QVERIFY(QDir().mkpath(m_dir.path() + "/shop/app/Models"));
        QFile model(m_dir.path() + "/shop/app/Models/Invoice.php");
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("<?php\nclass Invoice extends Model\n{\n    public function markAsPaid() {}\n}\n");
        model.close();
        auto composer = std::make_unique<InspectorPromptComposer>(site());
        auto* button = qobject_cast<DictationButton*>(composer->dictation());
        QVERIFY(button);
        // As a child of the composer the button is deleted with it, which is how composer.reset()
        // below ends the capture.
        QCOMPARE(button->parent(), composer.get());
        composer->setPrompt("Add a page");
        button->toggle();
        // Recording starts only after the site's code has been read on a worker thread, so the
        // test waits here; the engine and its vocabulary exist from then on.
        QTRY_COMPARE(button->service()->state(), State::recording);
        QVERIFY2(m_vocabulary.contains("invoice") && m_vocabulary.contains("mark as paid"), qPrintable(m_vocabulary.join(", ")));
        QCOMPARE(composer->prompt(), QStringLiteral("Add a page with a contact form"));
        button->toggle();
        QCOMPARE(button->service()->state(), State::idle);
        QVERIFY(m_closed);
        QCOMPARE(composer->prompt(), QStringLiteral("Add a page with a contact form"));

        // Set on the composer and read from the button: the new text replaces the dictated one on
        // both sides.
        composer->setPrompt("Fix the footer");
        QCOMPARE(button->prompt(), QStringLiteral("Fix the footer"));
        // Cleared so that the check after composer.reset() sees the second capture end and not the
        // first.
        m_closed = false;
        button->toggle();
        QTRY_COMPARE(composer->prompt(), QStringLiteral("Fix the footer with a contact form"));
        composer.reset();
        QVERIFY(m_closed);
    }

    // The view: the button shows beside the send button only with a model, follows its
    // state, and a hidden composer ends the capture; no QML warnings.
    void theViewShowsTheButton_data()
    {
        QTest::addColumn<bool>("available");
        QTest::newRow("dictation") << true;
        QTest::newRow("no dictation") << false;
    }
    void theViewShowsTheButton()
    {
        QFETCH(bool, available);
        m_available = available;
        test::qmlWarnings().clear();
        // Collects messages from here until after the inner block, so warnings given while the
        // view is being destroyed count as well.
        const auto previous = qInstallMessageHandler(test::collectQmlWarnings);
        {
            // The order of declaration matters: locals are destroyed in reverse, so the item goes
            // first, then the window and the engine, and the composer that the bindings refer to
            // goes last.
            InspectorPromptComposer composer(site());
            QQmlEngine engine;
            engine.addImportPath("qrc:/");
            QQuickWindow window;
            window.resize(450, 300);
            QQmlComponent component(&engine, QUrl("qrc:/Zenk/SitesWindow/Inspector/PromptComposer.qml"));
            QVERIFY2(component.isReady(), qPrintable(component.errorString()));
            // The composer is passed as an initial property so that it is set before the bindings
            // are first evaluated; set afterwards, they would meet a null composer and could warn.
            std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(
                component.createWithInitialProperties({{"composer", QVariant::fromValue<QObject*>(&composer)}})));
            QVERIFY2(root, qPrintable(component.errorString()));
            // Sets the visual parent only; the unique_ptr still owns the item. No layout gives the
            // item a size, so its width is set by hand.
            root->setParentItem(window.contentItem());
            root->setWidth(450);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QQuickItem* mic = test::findVisibleItem(root.get(), "dictationButton");
            QCOMPARE(mic != nullptr, available);
            if (available) {
                // Emits the button's signal directly, which runs its QML handler without depending
                // on where the button lies in the window.
                QMetaObject::invokeMethod(mic, "clicked");
                auto* button = qobject_cast<DictationButton*>(composer.dictation());
                QTRY_COMPARE(button->service()->state(), State::recording);
                // Only the item is hidden; the composer and its button live on, so the stop must
                // come from the view and not from destruction.
                root->setVisible(false);
                QTRY_COMPARE(button->service()->state(), State::idle);
                QVERIFY(m_closed);
            }
        }
        qInstallMessageHandler(previous);
        QVERIFY2(test::qmlWarnings().isEmpty(), qPrintable(test::qmlWarnings().join('\n')));
    }
};

// The view test opens a QQuickWindow, which needs a GUI application and not just a core one.
QTEST_MAIN(DictationPromptTest)
#include "tst_dictation_prompt.moc"
