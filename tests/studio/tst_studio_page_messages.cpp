// Every message a page may send has a control on some page, and every message a page
// sends has a handler. The pages' sources (the studio page and its panels, the served
// pages' widget, the build dashboard) are read for the types they send — a protocol
// send("type", …) or an object literal { type: "type", … } — and compared with the
// application's dispatch tables: the site session's (StudioMessages, page to app) and
// the build dashboard's (BuildDashboardSession::pageTypes).
//
// Types no page sends yet are listed below with why; each shows as an expected failure,
// and one that a page comes to send fails the test (an unexpected pass) until it leaves
// the list.
#include "studio/BuildDashboardSession.h"
#include "studio/StudioMessages.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace zenk;

namespace {

// Sent by no page, and why: the application still answers a page that sends it.
const QMap<QString, QString> kNotYetSent = {
    {QStringLiteral("clipboard.copy"),
     QStringLiteral("the page copies in the browser itself, inside the user's click, where desktops allow it")},
};

// Not yet sent by the build dashboard, and why.
const QMap<QString, QString> kDashboardNotYetSent = {};

struct PageSources {
    // type -> the files that send it
    QMap<QString, QStringList> studio;     // the studio page and the widget: the site session
    QMap<QString, QStringList> dashboard;  // the build dashboard page
};

bool isDashboardFile(const QString& path) { return QFileInfo(path).fileName().startsWith(QLatin1String("dashboard")); }

// The message types a page's source sends: the first argument of send("…") and every
// { type: "…" } whose value is a dotted name or one of the dispatch table's plain names
// (element types such as "button" or "text" are neither).
QSet<QString> sentTypes(const QString& source, const QSet<QString>& plainNames)
{
    static const QRegularExpression sendCall(QStringLiteral("\\bsend\\(\\s*[\"']([A-Za-z_.]+)[\"']"));
    static const QRegularExpression typeKey(QStringLiteral("\\btype\\s*:\\s*[\"']([A-Za-z_.]+)[\"']"));
    QSet<QString> types;
    for (const auto* pattern : {&sendCall, &typeKey}) {
        for (auto it = pattern->globalMatch(source); it.hasNext();) {
            const QString type = it.next().captured(1);
            if (type.contains(u'.') || plainNames.contains(type)) types.insert(type);
        }
    }
    return types;
}

PageSources readPages()
{
    QSet<QString> plain;
    for (const QString& t : StudioMessages::types(StudioMessages::Direction::pageToApp))
        if (!t.contains(u'.')) plain.insert(t);
    for (const QString& t : BuildDashboardSession::pageTypes())
        if (!t.contains(u'.')) plain.insert(t);
    PageSources pages;
    // The pages' own sources (with their panels), and the widget's files without the
    // vendored terminal.
    const QList<std::pair<const char*, QDirIterator::IteratorFlag>> roots = {
        {ZENK_STUDIO_PAGES_SOURCE, QDirIterator::Subdirectories}, {ZENK_STUDIO_WIDGET_SOURCE, QDirIterator::NoIteratorFlags}};
    for (const auto& [root, flags] : roots) {
        QDirIterator it(QString::fromUtf8(root), {"*.js"}, QDir::Files, flags);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QString name = path.mid(QString::fromUtf8(root).size() + 1);
            auto& into = isDashboardFile(path) ? pages.dashboard : pages.studio;
            for (const QString& type : sentTypes(QString::fromUtf8(file.readAll()), plain)) into[type] << name;
        }
    }
    return pages;
}

bool sentWithPrefix(const QMap<QString, QStringList>& sent, const QString& prefix)
{
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        if (it.key().startsWith(prefix) && it.key().size() > prefix.size()) return true;
    return false;
}

bool knownToDashboard(const QString& type)
{
    if (type.startsWith(QLatin1String("opencode.")) && type.size() > 9) return true;
    return !type.endsWith(u'.') && BuildDashboardSession::pageTypes().contains(type);
}

} // namespace

class StudioPageMessagesTest : public QObject {
    Q_OBJECT

private slots:
    // The reading itself: the pages are there, and a known send of each page is found.
    void theSourcesAreRead()
    {
        const PageSources pages = readPages();
        QVERIFY2(pages.studio.contains("repo.commit"), "the studio page's commit is not found");
        QVERIFY2(pages.studio.contains("dumps.subscribe"), "the dumps panel's subscription is not found");
        QVERIFY2(pages.studio.value("dev.stop").join(' ').contains("widget-model.js"), "the widget's Stop is not found");
        QVERIFY2(pages.dashboard.contains("projects.search"), "the dashboard's search is not found");
        const QSet<QString> none = sentTypes("el(\"input\", { type: \"text\" }); b.type = \"button\"; x({ type: \"resource\" })", {"prompt"});
        QVERIFY2(none.isEmpty(), qPrintable(QStringList(none.values()).join(", ")));
        QCOMPARE(sentTypes("zenk.send(\"dumps.clear\"); send({ type: \"prompt\", text }); send('lsp.tx', {})", {"prompt"}),
                 (QSet<QString>{"dumps.clear", "prompt", "lsp.tx"}));
    }

    // Every type of the site session's dispatch table (and every prefix family) is sent
    // by some page.
    void everySessionTypeHasAControl_data()
    {
        QTest::addColumn<QString>("type");
        for (const QString& type : StudioMessages::types(StudioMessages::Direction::pageToApp))
            QTest::newRow(qPrintable(type)) << type;
        for (const QString& prefix : StudioMessages::prefixes(StudioMessages::Direction::pageToApp))
            QTest::newRow(qPrintable(prefix + "*")) << prefix;
    }
    void everySessionTypeHasAControl()
    {
        QFETCH(QString, type);
        static const PageSources pages = readPages();
        const bool sent = type.endsWith(u'.') ? sentWithPrefix(pages.studio, type) : pages.studio.contains(type);
        if (kNotYetSent.contains(type)) QEXPECT_FAIL("", qPrintable("no page sends it: " + kNotYetSent.value(type)), Continue);
        QVERIFY2(sent, qPrintable(type + " is sent by no studio page"));
    }

    // Every type of the dashboard's table is sent by the dashboard page.
    void everyDashboardTypeHasAControl_data()
    {
        QTest::addColumn<QString>("type");
        for (const QString& type : BuildDashboardSession::pageTypes()) QTest::newRow(qPrintable(type)) << type;
    }
    void everyDashboardTypeHasAControl()
    {
        QFETCH(QString, type);
        static const PageSources pages = readPages();
        const bool sent = type.endsWith(u'.') ? sentWithPrefix(pages.dashboard, type) : pages.dashboard.contains(type);
        if (kDashboardNotYetSent.contains(type))
            QEXPECT_FAIL("", qPrintable("the dashboard does not send it yet: " + kDashboardNotYetSent.value(type)), Continue);
        QVERIFY2(sent, qPrintable(type + " is sent by no dashboard file"));
    }

    // Nothing a page sends goes unhandled (it would be answered "host.unsupported" or
    // ignored): each type is in its page's dispatch table.
    void everySentTypeIsHandled()
    {
        const PageSources pages = readPages();
        QStringList unknown;
        for (auto it = pages.studio.cbegin(); it != pages.studio.cend(); ++it)
            if (!StudioMessages::known(StudioMessages::Direction::pageToApp, it.key()))
                unknown << it.key() + " (" + it.value().join(", ") + ")";
        for (auto it = pages.dashboard.cbegin(); it != pages.dashboard.cend(); ++it)
            if (!knownToDashboard(it.key())) unknown << it.key() + " (" + it.value().join(", ") + ")";
        QVERIFY2(unknown.isEmpty(), qPrintable("sent but not handled: " + unknown.join("; ")));
    }
};

QTEST_GUILESS_MAIN(StudioPageMessagesTest)
#include "tst_studio_page_messages.moc"
