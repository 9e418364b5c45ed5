// php.ini editing: every rule of the line-oriented editor, table-driven.
#include "runtimes/PhpConfigurationFile.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk;

namespace {

using Pairs = QList<QPair<QString, QString>>;

// Writes the bytes exactly as given, without text mode, so CR characters and invalid UTF-8 reach
// the disk unchanged. The file is closed when the function returns, before the caller opens it.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text, const QString& name = QStringLiteral("php.ini"))
{
    const QString path = dir.filePath(name);
    QFile f(path);
    // QVERIFY cannot be used in a function that returns a value, so a fixture that cannot be
    // written aborts the run.
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture");
    f.write(text);
    return path;
}

// A file that cannot be opened gives a marker text, so it can't pass for an empty file in a
// comparison.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

} // namespace

class PhpConfigFileTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void sections();
    void unreadableFiles_data();
    void unreadableFiles();
    void batchReplace_data();
    void batchReplace();
    void singleReplace_data();
    void singleReplace();
    void stateFollowsWrites();
    void failedWriteLeavesObjectUnchanged();
};

void PhpConfigFileTest::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");
    // Zero-based index into lines(). The -1 of absent keys is a filler, since parse() looks at the
    // line only when the key is present.
    QTest::addColumn<int>("line");

    const QByteArray basic = "[PHP]\nmemory_limit = 128M ; default\nupload_max_filesize=2M\n";
    QTest::newRow("comment stripped") << basic << "memory_limit" << true << "128M" << 1;
    QTest::newRow("no spaces") << basic << "upload_max_filesize" << true << "2M" << 2;
    QTest::newRow("semicolon comment defines nothing") << QByteArray(";memory_limit = 1G\n") << "memory_limit" << false << "" << -1;
    QTest::newRow("hash comment defines nothing") << QByteArray("# memory_limit = 1G\n") << "memory_limit" << false << "" << -1;
    // A key without "=" is still present, with an empty value; only a missing key has no value at
    // all.
    QTest::newRow("key without =") << QByteArray("[PHP]\nextension\n") << "extension" << true << "" << 1;
    QTest::newRow("empty value is a value") << QByteArray("auto_prepend_file =\n") << "auto_prepend_file" << true << "" << 0;
    // The entry points at the later line, index 3, which is therefore the one a replace changes.
    QTest::newRow("last duplicate wins") << QByteArray("[PHP]\nmemory_limit=1M\nx=1\nmemory_limit=2M\n") << "memory_limit" << true << "2M" << 3;
    // The comment is cut off before quotes are considered, so the value keeps its opening quote
    // and loses the rest.
    QTest::newRow("hash inside quotes is a comment") << QByteArray("error_log = \"/tmp/a#b\"\n") << "error_log" << true << "\"/tmp/a" << 0;
    QTest::newRow("quotes kept") << QByteArray("date.timezone = \"UTC\"\n") << "date.timezone" << true << "\"UTC\"" << 0;
    QTest::newRow("split at first = only") << QByteArray("key = a=b\n") << "key" << true << "a=b" << 0;
    // Lines are split at LF only, which leaves a CR at the end of each; trimming the value removes
    // it.
    QTest::newRow("crlf trimmed from value") << QByteArray("[PHP]\r\nmemory_limit = 256M\r\n") << "memory_limit" << true << "256M" << 1;
    QTest::newRow("tabs trimmed") << QByteArray("\tpost_max_size\t=\t8M\t\n") << "post_max_size" << true << "8M" << 0;
    QTest::newRow("keys are case-sensitive") << QByteArray("Memory_Limit = 1M\n") << "memory_limit" << false << "" << -1;
    // A header must be the whole line. With a comment behind it the text before the ";" is read as
    // a key without "=", and no section starts.
    QTest::newRow("header with trailing comment is a key line") << QByteArray("[PHP] ; main settings\n") << "[PHP]" << true << "" << 0;
}

void PhpConfigFileTest::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(bool, present);
    QFETCH(QString, value);
    QFETCH(int, line);

    QTemporaryDir dir;
    auto file = PhpConfigurationFile::open(writeIni(dir, text));
    QVERIFY(file);
    // containsKey() and value() must agree about presence in every row.
    QCOMPARE(file->containsKey(key), present);
    const auto found = file->value(key);
    QCOMPARE(found.has_value(), present);
    if (present) {
        QCOMPARE(found->value, value);
        QCOMPARE(found->lineIndex, qsizetype(line));
        QVERIFY(found->lineIndex < file->lines().size());
    }
}

void PhpConfigFileTest::sections()
{
    QTemporaryDir dir;
    // The lines count from 0: early, [PHP], memory_limit, [ Date ], date.timezone, which puts the
    // last key at index 4.
    auto file = PhpConfigurationFile::open(writeIni(dir, "early=1\n[PHP]\nmemory_limit = 128M\n[ Date ]\ndate.timezone=UTC\n"));
    QVERIFY(file);
    // Keys ahead of the first header are filed under the section name "main".
    QCOMPARE(file->content().value("main").value("early").value, QString("1"));
    QCOMPARE(file->content().value("PHP").value("memory_limit").value, QString("128M"));
    // The inner text of a header is not trimmed.
    QVERIFY(file->content().contains(" Date "));
    QCOMPARE(file->content().value(" Date ").value("date.timezone").lineIndex, qsizetype(4));
    // Headers and blank lines add no entries.
    QCOMPARE(file->content().value("PHP").size(), 1);
}

void PhpConfigFileTest::unreadableFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("invalid utf-8") << "latin1";
}

void PhpConfigFileTest::unreadableFiles()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath("php.ini");
    // A folder with the name of the file exists but cannot be read as one. The "missing" row
    // matches neither branch, so nothing is created at the path.
    if (kind == "folder")
        QVERIFY(QDir(dir.path()).mkdir("php.ini"));
    else if (kind == "latin1")
        writeIni(dir, "memory_limit = 128M ; caf\xe9\n");
    // In the latin1 row the bad byte sits in a comment: 0xE9 opens a multi-byte sequence that the
    // newline breaks off. The whole file is refused even though its setting is readable.
    QVERIFY(!PhpConfigurationFile::open(path));
}

void PhpConfigFileTest::batchReplace_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Pairs>("changes");
    QTest::addColumn<QByteArray>("after");

    // The text before "=" is kept with its trailing space and the new value follows directly,
    // which gives "memory_limit =256M". The old value and its comment are dropped.
    QTest::newRow("rewrite drops comment, no space after =")
        << QByteArray("[PHP]\nmemory_limit = 128M ; default\n")
        << Pairs{{"memory_limit", "256M"}}
        << QByteArray("[PHP]\nmemory_limit =256M\n");
    // Only the part between the first and second "=" is replaced: " a" becomes "c" and "=b" stays.
    QTest::newRow("second = survives")
        << QByteArray("key = a=b\n") << Pairs{{"key", "c"}} << QByteArray("key =c=b\n");
    // The final newline leaves an empty last line after splitting. The new setting goes behind it,
    // so joining the lines puts a blank line in between and no newline at the end.
    QTest::newRow("commented key is appended")
        << QByteArray(";memory_limit = 1G\n")
        << Pairs{{"memory_limit", "512M"}}
        << QByteArray(";memory_limit = 1G\n\nmemory_limit=512M");
    // New keys are appended in the order of the request, b_new before a_new, not sorted. Comments
    // and blank lines keep their places.
    QTest::newRow("remove one, rewrite one, add two in order")
        << QByteArray("; top\n[PHP]\n\nmemory_limit = 1M\n; keep me\npost_max_size = 8M\n")
        << Pairs{{"post_max_size", ""}, {"memory_limit", "2M"}, {"b_new", "1"}, {"a_new", "2"}}
        << QByteArray("; top\n[PHP]\n\nmemory_limit =2M\n; keep me\n\nb_new=1\na_new=2");
    QTest::newRow("removing a missing key is ignored")
        << QByteArray("a=1\n") << Pairs{{"nope", ""}} << QByteArray("a=1\n");
    QTest::newRow("only the last duplicate is rewritten")
        << QByteArray("[PHP]\nmemory_limit=1M\nmemory_limit=2M\n")
        << Pairs{{"memory_limit", "3M"}}
        << QByteArray("[PHP]\nmemory_limit=1M\nmemory_limit=3M\n");
    // The earlier line stays and takes effect again, so after this removal memory_limit is 1M
    // rather than unset.
    QTest::newRow("only the last duplicate is removed")
        << QByteArray("[PHP]\nmemory_limit=1M\nmemory_limit=2M\n")
        << Pairs{{"memory_limit", ""}}
        << QByteArray("[PHP]\nmemory_limit=1M\n");
    // A line that reads exactly like the removal marker is dropped on writing, even when it was
    // already in the file and the change concerns another key.
    QTest::newRow("stray marker line disappears on any write")
        << QByteArray("a=1\n--ZENK--REMOVE--\nb=2\n") << Pairs{{"a", "9"}} << QByteArray("a=9\nb=2\n");
    // The CR belongs to the line's text, so replacing the value drops it, while untouched lines
    // carry theirs through.
    QTest::newRow("crlf: rewritten and appended lines lose CR, others keep it")
        << QByteArray("[PHP]\r\nmemory_limit = 128M\r\nupload_max_filesize = 2M\r\n")
        << Pairs{{"memory_limit", "256M"}, {"post_max_size", "8M"}}
        << QByteArray("[PHP]\r\nmemory_limit =256M\nupload_max_filesize = 2M\r\n\npost_max_size=8M");
    QTest::newRow("key without = gets = and value")
        << QByteArray("[PHP]\nextension\n") << Pairs{{"extension", "zenk.so"}} << QByteArray("[PHP]\nextension=zenk.so\n");
    // The comment is cut off first and the space before it remains, hence "extension =zenk.so".
    QTest::newRow("key ended by a comment gets = and value before it")
        << QByteArray("[PHP]\nextension ; note\n") << Pairs{{"extension", "zenk.so"}} << QByteArray("[PHP]\nextension =zenk.so\n");
    // An "=" behind the ";" does not count as the assignment, so the key is treated like one
    // without "=".
    QTest::newRow("= only inside the comment")
        << QByteArray("key ;a=b\nz=1\n") << Pairs{{"key", "v"}} << QByteArray("key =v\nz=1\n");
    QTest::newRow("hash comment glued to the key")
        << QByteArray("key#x=1\n") << Pairs{{"key", "v"}} << QByteArray("key=v\n");
    // Without a final newline there is no empty last line, so the new setting follows directly
    // with no blank line.
    QTest::newRow("file without final newline")
        << QByteArray("a=1") << Pairs{{"b", "2"}} << QByteArray("a=1\nb=2");
}

void PhpConfigFileTest::batchReplace()
{
    QFETCH(QByteArray, before);
    QFETCH(Pairs, changes);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    const QString path = writeIni(dir, before);
    auto file = PhpConfigurationFile::open(path);
    QVERIFY(file);
    const auto result = file->replace(changes);
    // The error text is built only on failure; error() may not be called on a result that holds a
    // value.
    QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().toString()));
    QCOMPARE(readAll(path), after);
    // The object follows the file it wrote.
    QCOMPARE(file->lines().join('\n').toUtf8(), after);
}

void PhpConfigFileTest::singleReplace_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("missingKey");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("rewrite") << QByteArray("memory_limit = 128M ; default\n") << "memory_limit" << "256M" << false
                             << QByteArray("memory_limit =256M\n");
    QTest::newRow("remove drops exactly the line")
        << QByteArray("; c\n\n[PHP]\nupload_max_filesize = 2M\npost_max_size = 8M\n") << "upload_max_filesize" << "" << false
        << QByteArray("; c\n\n[PHP]\npost_max_size = 8M\n");
    // Unlike the batch form, which ignores it, removing a missing key is an error here. The marker
    // line that any write would drop is still there, which shows that nothing was written.
    QTest::newRow("remove missing raises, writes nothing")
        << QByteArray("a=1\n--ZENK--REMOVE--\n") << "nope" << "" << true << QByteArray("a=1\n--ZENK--REMOVE--\n");
    QTest::newRow("append follows a final newline with an empty line")
        << QByteArray("[PHP]\na=1\n") << "auto_prepend_file" << "/x/dump-loader.php" << false
        << QByteArray("[PHP]\na=1\n\nauto_prepend_file=/x/dump-loader.php");
    // An empty existing value counts as present, so the line is filled in where it stands instead
    // of a second one being appended.
    QTest::newRow("empty existing value is rewritten in place")
        << QByteArray("auto_prepend_file =\nz=1\n") << "auto_prepend_file" << "/l.php" << false
        << QByteArray("auto_prepend_file =/l.php\nz=1\n");
    QTest::newRow("crlf rewrite") << QByteArray("a = 1\r\nb = 2\r\n") << "b" << "3" << false << QByteArray("a = 1\r\nb =3\n");
}

void PhpConfigFileTest::singleReplace()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, missingKey);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    const QString path = writeIni(dir, before);
    auto file = PhpConfigurationFile::open(path);
    QVERIFY(file);
    const auto result = file->replace(key, value);
    QCOMPARE(!result.has_value(), missingKey);
    if (missingKey)
        QCOMPARE(result.error().replacement, std::optional(ReplacementErrors::missingKey));
    // Checked after an error as well, where the file must still hold its original bytes.
    QCOMPARE(readAll(path), after);
}

void PhpConfigFileTest::stateFollowsWrites()
{
    QTemporaryDir dir;
    const QString path = writeIni(dir, "[PHP]\nmemory_limit = 128M\nupload_max_filesize = 2M\npost_max_size = 8M\n");
    auto file = PhpConfigurationFile::open(path);
    QVERIFY(file);
    // A removal shifts later lines; indices must be re-derived before the next change.
    QVERIFY(file->replace("memory_limit", "").has_value());
    // It was at index 3 before the removal. Rewriting by the old index would miss the setting.
    QCOMPARE(file->value("post_max_size")->lineIndex, qsizetype(2));
    QVERIFY(file->replace("post_max_size", "16M").has_value());
    QVERIFY(file->replace("upload_max_filesize", "").has_value());
    QCOMPARE(readAll(path), QByteArray("[PHP]\npost_max_size =16M\n"));

    // A second object sees what the first one wrote.
    auto other = PhpConfigurationFile::open(path);
    QVERIFY(other);
    QCOMPARE(other->value("post_max_size")->value, QString("16M"));
    QVERIFY(!other->containsKey("memory_limit"));

    // reload() picks up a change made behind the object's back.
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write("\nmemory_limit=1G\n");
    // Closing flushes the appended text to disk, so that reload() can read it.
    f.close();
    // The object answers from the lines it has in memory and does not notice the change until it
    // is told to reload.
    QVERIFY(!file->containsKey("memory_limit"));
    QVERIFY(file->reload());
    QCOMPARE(file->value("memory_limit")->value, QString("1G"));
}

void PhpConfigFileTest::failedWriteLeavesObjectUnchanged()
{
    // Root is not bound by permission bits, so the write would succeed and the test would prove
    // nothing.
    if (geteuid() == 0)
        ZENK_CANNOT_RUN_HERE("root writes into read-only folders");
    QTemporaryDir dir;
    const QString sub = dir.filePath("ro");
    QVERIFY(QDir().mkpath(sub));
    const QString path = sub + "/php.ini";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("memory_limit = 128M\n");
    f.close();
    // Takes write permission from the folder, not from the file: the existing file can still be
    // read, but no new file can be created beside it.
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    auto file = PhpConfigurationFile::open(path);
    QVERIFY(file);
    const auto result = file->replace("memory_limit", "1M");
    // Restored before any check can return early, because QTemporaryDir cannot delete the file
    // from a read-only folder.
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!result.has_value());
    // An empty replacement field tells a failed write apart from a missing key, which sets it.
    QVERIFY(!result.error().replacement.has_value());
    // The new value must not show in memory when it did not reach the disk.
    QCOMPARE(file->value("memory_limit")->value, QString("128M"));
    QCOMPARE(readAll(path), QByteArray("memory_limit = 128M\n"));
}

QTEST_GUILESS_MAIN(PhpConfigFileTest)
#include "tst_phpconfigfile.moc"
