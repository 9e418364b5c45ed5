// A project's Brennock links in zenk.yml: reading, adding and removing them, what a
// rewrite keeps of the user's file, and that a file that does not parse is never written.
#include "integrations/brennock/BrennockLinks.h"
#include "integrations/brennock/YamlDocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class BrennockLinksTest : public QObject
{
    Q_OBJECT

private slots:
    void readsLinks_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<int>("error");          // -1 none, else BrennockLinksError::Kind
        QTest::addColumn<QStringList>("ids");     // "name=id=slug"

        const int wrongShape = int(BrennockLinksError::Kind::WrongShape);
        QTest::newRow("one link with a slug")
            << QByteArray("integrations:\n  brennock:\n    blog:\n      server-id: 101\n      site-id: 202\n      org-slug: acme\n")
            << -1 << QStringList{"blog=Optional(101)-Optional(202)=acme"};
        QTest::newRow("quoted server-id is text, not a number")
            << QByteArray("integrations:\n  brennock:\n    blog:\n      server-id: '101'\n      site-id: 202\n")
            << -1 << QStringList{"blog=nil-Optional(202)="};
        QTest::newRow("missing site-id, numeric slug is no text")
            << QByteArray("integrations:\n  brennock:\n    shop: {server-id: 7, org-slug: 12}\n")
            << -1 << QStringList{"shop=Optional(7)-nil="};
        QTest::newRow("two links in file order")
            << QByteArray("integrations:\n  brennock:\n    zeta: {server-id: 1, site-id: 2}\n    alpha: {server-id: 3, site-id: 4}\n")
            << -1 << QStringList{"zeta=Optional(1)-Optional(2)=", "alpha=Optional(3)-Optional(4)="};
        QTest::newRow("one entry that is not a map spoils the list")
            << QByteArray("integrations:\n  brennock:\n    blog: {server-id: 1, site-id: 2}\n    shop: just text\n")
            << wrongShape << QStringList{};
        QTest::newRow("no integrations key") << QByteArray("php: 8.3\n") << wrongShape << QStringList{};
        QTest::newRow("brennock is a list")
            << QByteArray("integrations:\n  brennock: [1, 2]\n") << wrongShape << QStringList{};
        QTest::newRow("top level is a list") << QByteArray("- a\n- b\n") << wrongShape << QStringList{};
        QTest::newRow("does not parse")
            << QByteArray("integrations: [unclosed\n") << int(BrennockLinksError::Kind::Unparsable) << QStringList{};
        QTest::newRow("not UTF-8")
            << QByteArray("integrations:\n  brennock:\n    \xff\xfe: {}\n") << int(BrennockLinksError::Kind::Unreadable)
            << QStringList{};
    }

    void readsLinks()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(int, error);
        QFETCH(QStringList, ids);
        QTemporaryDir dir;
        writeFile(BrennockLinks::filePath(dir.path()), yaml);
        const auto links = BrennockLinks::read(dir.path());
        QCOMPARE(links.has_value(), error < 0);
        if (error >= 0) {
            QCOMPARE(int(links.error().kind), error);
            return;
        }
        QStringList seen;
        for (const BrennockLink &link : *links)
            seen << link.name + QLatin1Char('=') + link.id() + QLatin1Char('=') + link.orgSlug.value_or(QString());
        QCOMPARE(seen, ids);
    }

    void noFileIsItsOwnCase()
    {
        QTemporaryDir dir;
        const auto links = BrennockLinks::read(dir.path());
        QVERIFY(!links);
        QCOMPARE(links.error().kind, BrennockLinksError::Kind::NoFile);
    }

    void linkIdentityGoesByTheNumbersOnly()
    {
        const BrennockLink a{QStringLiteral("blog"), 12, 34, QStringLiteral("acme")};
        const BrennockLink b{QStringLiteral("other"), 12, 34, std::nullopt};
        const BrennockLink c{QStringLiteral("blog"), 12, std::nullopt, QStringLiteral("acme")};
        QCOMPARE(a.id(), QStringLiteral("Optional(12)-Optional(34)"));
        QVERIFY(a == b);
        QVERIFY(!(a == c));
        QCOMPARE(c.id(), QStringLiteral("Optional(12)-nil"));
    }

    void writingKeepsTheUsersKeysOrderAndQuoting()
    {
        QTemporaryDir dir;
        const QString path = BrennockLinks::filePath(dir.path());
        writeFile(path, "name: 'My App'\nphp: \"8.3\"\nports: [80, 443]\nintegrations:\n  other: {x: 1}\nzzz: last\n");
        QVERIFY(BrennockLinks::write(dir.path(), {QStringLiteral("blog"), 101, 202, QStringLiteral("acme")}));
        QVERIFY(BrennockLinks::write(dir.path(), {QStringLiteral("123"), 5, 6, std::nullopt}));
        // Linking the same name again replaces the entry.
        QVERIFY(BrennockLinks::write(dir.path(), {QStringLiteral("blog"), 101, 203, QStringLiteral("0012")}));

        const QByteArray text = readFile(path);
        QVERIFY2(text.contains("name: 'My App'"), text.constData());
        QVERIFY2(text.contains("php: \"8.3\""), text.constData());
        QVERIFY2(text.contains("ports: [80, 443]"), text.constData());
        QVERIFY2(text.indexOf("name:") < text.indexOf("php:") && text.indexOf("integrations:") < text.indexOf("zzz:"),
                 text.constData());

        const auto links = BrennockLinks::read(dir.path());
        QVERIFY(links);
        QCOMPARE(links->size(), 2);
        QCOMPARE(links->at(0).name, QStringLiteral("blog"));
        QCOMPARE(links->at(0).siteId, 203);
        QCOMPARE(links->at(0).orgSlug, QStringLiteral("0012")); // a slug of digits stays text
        QCOMPARE(links->at(1).name, QStringLiteral("123"));     // so does a numeric name
        const auto root = parseYaml(text);
        QVERIFY(root);
        QCOMPARE(root->find(QStringLiteral("integrations"))->find(QStringLiteral("other"))->find(QStringLiteral("x"))->toInteger(), 1);
    }

    void linkingWithoutAFileMakesOneHoldingOnlyTheLink()
    {
        QTemporaryDir dir;
        QVERIFY(BrennockLinks::write(dir.path(), {QStringLiteral("blog"), 1, 2, std::nullopt}));
        const auto root = parseYaml(readFile(BrennockLinks::filePath(dir.path())));
        QVERIFY(root);
        QCOMPARE(root->pairs.size(), size_t(1));
        QVERIFY(!root->find(QStringLiteral("integrations"))->find(QStringLiteral("brennock"))->find(QStringLiteral("blog"))->find(QStringLiteral("org-slug")));
    }

    void removing_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QStringList>("present");   // substrings the file must hold after
        QTest::addColumn<QStringList>("absent");    // substrings it must not hold

        QTest::newRow("last link drops the maps, keeps other keys")
            << QByteArray("# mine\nphp: 8.3\nintegrations:\n  brennock:\n    blog: {server-id: 1, site-id: 2}\n")
            << "blog" << true << QStringList{"php: 8.3"} << QStringList{"integrations", "brennock", "blog"};
        QTest::newRow("one of two links")
            << QByteArray("integrations:\n  brennock:\n    blog: {server-id: 1, site-id: 2}\n    shop: {server-id: 3, site-id: 4}\n")
            << "blog" << true << QStringList{"shop", "brennock"} << QStringList{"blog"};
        QTest::newRow("other services stay")
            << QByteArray("integrations:\n  other: {a: 1}\n  brennock:\n    blog: {server-id: 1}\n")
            << "blog" << true << QStringList{"integrations", "other"} << QStringList{"brennock"};
        QTest::newRow("absent name writes nothing")
            << QByteArray("# comment kept\nintegrations:\n  brennock:\n    blog: {server-id: 1}\n")
            << "shop" << false << QStringList{"# comment kept"} << QStringList{};
        QTest::newRow("no integrations writes nothing")
            << QByteArray("# only mine\nphp: 8.3\n") << "blog" << false << QStringList{"# only mine"} << QStringList{};
    }

    void removing()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QString, name);
        QFETCH(bool, written);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QTemporaryDir dir;
        const QString path = BrennockLinks::filePath(dir.path());
        writeFile(path, yaml);
        const auto removed = BrennockLinks::remove(dir.path(), name);
        QVERIFY(removed);
        QCOMPARE(*removed, written);
        const QByteArray after = readFile(path);
        if (!written)
            QCOMPARE(after, yaml);
        for (const QString &text : present)
            QVERIFY2(after.contains(text.toUtf8()), after.constData());
        for (const QString &text : absent)
            QVERIFY2(!after.contains(text.toUtf8()), after.constData());
    }

    void aBrokenFileStaysByteIdentical()
    {
        QTemporaryDir dir;
        const QString path = BrennockLinks::filePath(dir.path());
        const QByteArray broken("integrations:\n  brennock:\n    blog: {server-id: 1\n# and more the user wrote\n");
        writeFile(path, broken);
        QVERIFY(!BrennockLinks::write(dir.path(), {QStringLiteral("shop"), 1, 2, std::nullopt}));
        QVERIFY(!BrennockLinks::remove(dir.path(), QStringLiteral("blog")));
        QCOMPARE(readFile(path), broken);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"zenk.yml"});
    }

    void scalarsResolveAsPlainYaml_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QVariant>("integer");   // invalid: not an integer
        QTest::addColumn<QVariant>("text");      // invalid: not text
        QTest::newRow("plain 12") << QByteArray("v: 12") << QVariant(12) << QVariant();
        QTest::newRow("single-quoted 12") << QByteArray("v: '12'") << QVariant() << QVariant("12");
        QTest::newRow("double-quoted 12") << QByteArray("v: \"12\"") << QVariant() << QVariant("12");
        QTest::newRow("hex") << QByteArray("v: 0x1F") << QVariant(31) << QVariant();
        QTest::newRow("tagged str") << QByteArray("v: !!str 12") << QVariant() << QVariant("12");
        QTest::newRow("float") << QByteArray("v: 1.5") << QVariant() << QVariant();
        QTest::newRow("bool") << QByteArray("v: true") << QVariant() << QVariant();
        QTest::newRow("null") << QByteArray("v: ~") << QVariant() << QVariant();
        QTest::newRow("word") << QByteArray("v: acme") << QVariant() << QVariant("acme");
        QTest::newRow("alias copies the anchored value") << QByteArray("a: &x 7\nv: *x") << QVariant(7) << QVariant();
    }

    void scalarsResolveAsPlainYaml()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QVariant, integer);
        QFETCH(QVariant, text);
        const auto root = parseYaml(yaml);
        QVERIFY(root);
        const YamlNode *v = root->find(QStringLiteral("v"));
        QVERIFY(v);
        const auto i = v->toInteger();
        QCOMPARE(i.has_value(), integer.isValid());
        if (i)
            QCOMPARE(*i, integer.toLongLong());
        const auto t = v->toText();
        QCOMPARE(t.has_value(), text.isValid());
        if (t)
            QCOMPARE(*t, text.toString());
    }
};

QTEST_GUILESS_MAIN(BrennockLinksTest)
#include "tst_brennock_links.moc"
