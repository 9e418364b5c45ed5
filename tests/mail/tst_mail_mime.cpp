// Messages as PHP mailers write them, turned into the stored mail record field by field.
#include "MimeConverter.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace zenk;
using namespace zenk::mailserver;

namespace {

// Mail travels with CRLF line ends while the literals below use LF, so each raw message passes
// through here before conversion, and expected raw text is built the same way.
QByteArray crlf(QByteArray text)
{
    // Existing CRLF pairs are reduced to LF first. Without this step the second replace would turn
    // "\r\n" into "\r\r\n".
    text.replace("\r\n", "\n");
    return text.replace("\n", "\r\n");
}

// The envelope addresses differ from those the test headers use, so a check can tell whether an
// address came from the headers or from the envelope.
ReceivedMessage message(const QByteArray& raw, const QString& id = "0123456789abcdef0123456789abcdef")
{
    ReceivedMessage m;
    m.id = id;
    // The 250 milliseconds are deliberate: they show whether the stored date keeps fractions of a
    // second.
    m.received = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 250), Qt::UTC);
    m.mailFrom = "bounce@shop.test";
    m.rcptTo = {"envelope@x.test"};
    m.raw = crlf(raw);
    return m;
}

// A file that can't be opened yields a marker instead of an empty array, so a missing attachment
// can't be mistaken for an empty one.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// These bytes include bare line feeds, which crlf() would change if they stood in a message as
// they are. The tests therefore embed them as base64.
const QByteArray pngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data supplies the rows for
// the slot of the same name without that ending, which then runs once per row.
class TestMailMime : public QObject {
    Q_OBJECT

private slots:
    void nestedAlternativeWithInlineImage()
    {
        QTemporaryDir storage;
        // The text and HTML versions sit one level down, inside the alternative part, with the
        // image beside that part. The converter has to descend through both multiparts to fill
        // text, html and attachments.
        const QByteArray raw =
            "From: \"Shop Team\" <team@shop.test>\n"
            "To: Amy <amy@x.test>, bob@x.test\n"
            "Cc: Carl <carl@x.test>\n"
            "Subject: Your order\n"
            "Message-ID: <order-1@shop.test>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: multipart/related; boundary=\"rel\"\n"
            "\n"
            "--rel\n"
            "Content-Type: multipart/alternative; boundary=\"alt\"\n"
            "\n"
            "--alt\n"
            "Content-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: quoted-printable\n"
            "\n"
            "Thanks =E2=80=94 see you\n"
            "--alt\n"
            "Content-Type: text/html; charset=utf-8\n"
            "\n"
            "<p>Thanks <img src=\"cid:logo\"></p>\n"
            "--alt--\n"
            "--rel\n"
            "Content-Type: image/png; name=\"logo.png\"\n"
            "Content-Transfer-Encoding: base64\n"
            "Content-ID: <logo>\n"
            "Content-Disposition: inline; filename=\"logo.png\"\n"
            "\n"
            + pngBytes.toBase64() + "\n"
            "--rel--\n";
        const auto mail = convertMessage(message(raw), storage.path());
        // The conditional asks for error() only when there is no mail, because the description may
        // be evaluated even when the check passes.
        QVERIFY2(mail, mail ? "" : qPrintable(mail.error()));
        // The record's id gains the prefix "id_", while the attachment folder checked further down
        // uses the bare id.
        QCOMPARE(mail->id, QString("id_0123456789abcdef0123456789abcdef"));
        QCOMPARE(mail->subject, QString("Your order"));
        QCOMPARE(mail->messageId, QString("order-1@shop.test"));
        QCOMPARE(mail->senders, (QList<CDMailAddressModel>{{"team@shop.test", "Shop Team"}}));
        // An address without a display name gets an empty name, not a copy of the address.
        QCOMPARE(mail->recipients, (QList<CDMailAddressModel>{{"amy@x.test", "Amy"}, {"bob@x.test", ""}}));
        QCOMPARE(mail->recipientsCC, (QList<CDMailAddressModel>{{"carl@x.test", "Carl"}}));
        // The line break before a boundary belongs to the boundary.
        QCOMPARE(mail->text, QString::fromUtf8("Thanks \u2014 see you"));
        QCOMPARE(mail->html, QString("<p>Thanks <img src=\"cid:logo\"></p>"));
        // This value is made from the plain text part, not from the HTML part: it has the dash and
        // the added paragraph tags but no image.
        QCOMPARE(mail->textAsHtml, QString::fromUtf8("<p>Thanks \u2014 see you</p>"));
        QCOMPARE(mail->date_formatted, QString("2025-03-01T09:30:00.250+0000"));
        // The formatted date must parse back to the very time of receipt, milliseconds included.
        QCOMPARE(parseMailDate(mail->date_formatted), std::optional<QDateTime>(message(raw).received));
        QCOMPARE(mail->raw, QString::fromUtf8(crlf(raw)));
        QCOMPARE(mail->mailbox, QString());
        // The image counts as an attachment although it is marked inline; the text and HTML parts
        // do not.
        QCOMPARE(mail->attachments.size(), 1);
        const CDMailAttachmentModel logo = mail->attachments.first();
        QCOMPARE(logo.filename, QString("logo.png"));
        QCOMPARE(logo.contentType, QString("image/png"));
        // The size is the decoded length written as a string: 16 bytes here, not the 24 characters
        // of their base64 form.
        QCOMPARE(logo.size, QString::number(pngBytes.size()));
        QCOMPARE(logo.storedFilename, storage.path() + "/0123456789abcdef0123456789abcdef/logo.png");
        // The angle brackets are removed, so the value equals what follows "cid:" in the HTML and
        // can be matched against it.
        QCOMPARE(logo.contentId, QString("logo"));
        QCOMPARE(fileBytes(logo.storedFilename), pngBytes);
        QStringList keys;
        for (const auto& h : mail->headers) keys.append(h.key);
        // Only the headers of the message itself are listed, in the order sent. Those of the inner
        // parts, such as Content-ID, stay out.
        QCOMPARE(keys, (QStringList{"From", "To", "Cc", "Subject", "Message-ID", "MIME-Version", "Content-Type"}));
        QCOMPARE(mail->headers.at(3).line, QString("Subject: Your order"));
    }

    void charsetsEncodedWordsAndNonAsciiAttachmentName()
    {
        QTemporaryDir storage;
        const QByteArray raw =
            "From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@x.test>\n"
            "To: a@x.test\n"
            "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMg?= =?UTF-8?Q?K=C3=B6ln?=\n"
            "Content-Type: multipart/mixed; boundary=b\n"
            "\n"
            "--b\n"
            "Content-Type: text/plain; charset=ISO-8859-1\n"
            "Content-Transfer-Encoding: 8bit\n"
            "\n"
            "Gr\xfc\xdf" "e\n"
            "--b\n"
            "Content-Type: application/pdf\n"
            "Content-Disposition: attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf\n"
            "Content-Transfer-Encoding: base64\n"
            "\n"
            "JVBERi0xLjQK\n"
            "--b--\n";
        const auto mail = convertMessage(message(raw), storage.path());
        QVERIFY(mail);
        // White space between two adjacent encoded words is dropped in decoding, so the space
        // before the last word has to come from inside the first encoded word.
        QCOMPARE(mail->subject, QString::fromUtf8("Gr\u00fc\u00dfe aus K\u00f6ln"));
        QCOMPARE(mail->senders.first().name, QString::fromUtf8("J\u00f6rg M\u00fcller"));
        QCOMPARE(mail->text, QString::fromUtf8("Gr\u00fc\u00dfe"));
        QCOMPARE(mail->html, QString());
        QCOMPARE(mail->attachments.size(), 1);
        // The extended filename* form names its charset and percent-encodes the bytes: %20 becomes
        // a space, and %C3%A4 together become one letter.
        QCOMPARE(mail->attachments.first().filename, QString::fromUtf8("Rechnung M\u00e4rz.pdf"));
        QCOMPARE(mail->attachments.first().size, QString("9"));
        QCOMPARE(fileBytes(mail->attachments.first().storedFilename), QByteArray("%PDF-1.4\n"));
        // No Message-ID: one is made from the catcher's id.
        QCOMPARE(mail->messageId, QString("0123456789abcdef0123456789abcdef@zenk.localhost"));
    }

    // An inline image sent with a Content-ID but no name is listed and stored under its
    // Content-ID, with the suffix of its type.
    void inlinePartWithoutAName()
    {
        QTemporaryDir storage;
        const QByteArray raw =
            "From: a@x.test\nTo: b@x.test\nSubject: logo\nContent-Type: multipart/related; boundary=r\n\n"
            "--r\nContent-Type: text/html; charset=utf-8\n\n<img src=\"cid:logo@shop.test\">\n"
            "--r\nContent-Type: image/png\nContent-Transfer-Encoding: base64\nContent-ID: <logo@shop.test>\n\n"
            + pngBytes.toBase64() + "\n--r--\n";
        const auto mail = convertMessage(message(raw), storage.path());
        QVERIFY(mail);
        QCOMPARE(mail->attachments.size(), 1);
        const CDMailAttachmentModel logo = mail->attachments.first();
        QCOMPARE(logo.filename, QString("logo@shop.test.png"));
        // The suffix is added to the file name only. The Content-ID stays as sent, so the
        // reference in the HTML still matches.
        QCOMPARE(logo.contentId, QString("logo@shop.test"));
        QCOMPARE(logo.storedFilename, storage.path() + "/0123456789abcdef0123456789abcdef/logo@shop.test.png");
        QCOMPARE(fileBytes(logo.storedFilename), pngBytes);
    }

    // Text that declares no charset is UTF-8 when it is valid UTF-8 and windows-1252
    // otherwise, in the body, the subject and the header lines alike; the raw message
    // keeps every byte, so it encodes back to exactly what was sent.
    void undeclaredEightBitText_data()
    {
        QTest::addColumn<QByteArray>("headers");   // of the one text part
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // The charset the test itself uses, both to work out the expected subject and to encode
        // the raw text back into bytes.
        QTest::addColumn<QString>("rawCharset");
        const QString koeln = QString::fromUtf8("K\u00f6ln");
        QTest::newRow("latin-1, text/plain without charset")
            << QByteArray("Content-Type: text/plain\nContent-Transfer-Encoding: 8bit\n") << QByteArray("Gr\xfc\xdf" "e aus K\xf6ln")
            << QByteArray("K\xf6ln") << koeln << "windows-1252";
        QTest::newRow("latin-1, no content type") << QByteArray() << QByteArray("K\xf6ln") << QByteArray("K\xf6ln") << koeln
                                                  << "windows-1252";
        // The literal is split after \x80 because the digit 5 would otherwise be read as part of
        // the hex escape. The same reason splits the literals before "e" and "b" in other rows.
        QTest::newRow("windows-1252 quotes and euro")
            << QByteArray() << QByteArray("K\xf6ln") << QByteArray("\x93K\xf6ln\x94 \x80" "5")
            << QString::fromUtf8("\u201cK\u00f6ln\u201d \u20ac5") << "windows-1252";
        // Byte 0x81 has no character in windows-1252. It is kept as the code point of the same
        // number, U+0081, so it can still be turned back into the byte.
        QTest::newRow("a byte windows-1252 leaves open") << QByteArray() << QByteArray("K\xf6ln") << QByteArray("a\x81" "b")
                                                         << QString::fromUtf8("a\u0081b") << "windows-1252";
        // The bytes C3 B6 form one valid UTF-8 letter; read as windows-1252 they would give two
        // characters.
        QTest::newRow("utf-8 without charset") << QByteArray("Content-Type: text/plain\n") << QByteArray("K\xc3\xb6ln")
                                               << QByteArray("K\xc3\xb6ln") << koeln << "UTF-8";
    }
    void undeclaredEightBitText()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, subject);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(QString, rawCharset);
        // The headers column is either empty or ends in a line feed, so the "\n" added after it
        // always makes the blank line that starts the body.
        const QByteArray raw = "From: a@x.test\nTo: b@x.test\nSubject: " + subject + "\n" + headers + "\n" + body + "\n";
        QStringDecoder reader(rawCharset.toLatin1().constData());
        const QString decodedSubject = reader.decode(subject);
        const auto mail = convertMessage(message(raw), QString());
        QVERIFY(mail);
        // No boundary follows this body, so its last line break belongs to the text. It was sent
        // as CRLF and is stored as a plain line feed.
        QCOMPARE(mail->text, text + "\n");
        QCOMPARE(mail->subject, decodedSubject);
        QCOMPARE(mail->headers.at(2).line, "Subject: " + decodedSubject);
        // A replacement character would mean that a byte was lost in decoding and could not be
        // restored.
        QVERIFY(!mail->raw.contains(QChar::ReplacementCharacter));
        QStringEncoder writer(rawCharset.toLatin1().constData());
        QCOMPARE(QByteArray(writer.encode(mail->raw)), crlf(raw));
    }

    void htmlWithoutCharset()
    {
        const QByteArray raw = "From: a@x.test\nTo: b@x.test\nSubject: s\nContent-Type: text/html\n\n<p>K\xf6ln</p>\n";
        const auto mail = convertMessage(message(raw), QString());
        QVERIFY(mail);
        // The windows-1252 fallback holds for an HTML part as well, here for the byte F6.
        QCOMPARE(mail->html, QString::fromUtf8("<p>K\u00f6ln</p>\n"));
    }

    // Attachments are the user's mail: their folder and files are the user's alone,
    // whatever the umask of the catcher.
    void attachmentsAreTheUsersOnly()
    {
        // Under this umask, files and folders created with the usual modes would end up as 0644
        // and 0755, so the stricter modes expected below must be set by the converter.
        const mode_t umaskBefore = ::umask(022);
        QTemporaryDir storage;
        const QByteArray raw = "From: a@x.test\nTo: b@x.test\nSubject: Invoice\nContent-Type: multipart/mixed; boundary=b\n\n"
                               "--b\nContent-Type: text/plain\n\nhi\n"
                               "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=invoice.pdf\n"
                               "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b--\n";
        const auto mail = convertMessage(message(raw), storage.path());
        ::umask(umaskBefore);
        // The umask belongs to the whole process and is restored before this first check, because
        // a failed check returns from the test at once.
        QVERIFY(mail);
        QCOMPARE(mail->attachments.size(), 1);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(mail->attachments.first().storedFilename).constData(), &st), 0);
        // The mask strips the file type bits from st_mode, leaving the permissions alone.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(storage.path() + "/0123456789abcdef0123456789abcdef").constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    void attachmentNamesStayInTheMailFolder()
    {
        QTemporaryDir storage;
        const QByteArray raw =
            "From: a@x.test\nTo: b@x.test\nSubject: names\nContent-Type: multipart/mixed; boundary=b\n\n"
            "--b\nContent-Type: text/plain\n\nbody\n"
            "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"../../escape.txt\"\n\none\n"
            "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"escape.txt\"\n\ntwo\n"
            "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment\n\nthree\n"
            "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"..\"\n\nfour\n"
            "--b--\n";
        const auto mail = convertMessage(message(raw), storage.path());
        QVERIFY(mail);
        // The later text/plain parts are marked as attachments, so they are not added to the body
        // text.
        QCOMPARE(mail->text, QString("body"));
        QCOMPARE(mail->attachments.size(), 4);
        const QString folder = storage.path() + "/0123456789abcdef0123456789abcdef/";
        // The record keeps the name exactly as the sender wrote it; only the stored path uses the
        // cleaned one.
        QCOMPARE(mail->attachments.at(0).filename, QString("../../escape.txt"));
        QCOMPARE(mail->attachments.at(0).storedFilename, folder + "escape.txt");
        // Both names clean to "escape.txt". The second attachment gets its position, counted from
        // one, as a prefix, so it doesn't overwrite the first.
        QCOMPARE(mail->attachments.at(1).storedFilename, folder + "2-escape.txt");
        QCOMPARE(mail->attachments.at(2).filename, QString());
        // With no name at all, or one like ".." that leaves nothing usable, the file is called
        // after its position: the third part gives "attachment-3".
        QCOMPARE(mail->attachments.at(2).storedFilename, folder + "attachment-3");
        QCOMPARE(mail->attachments.at(3).storedFilename, folder + "attachment-4");
        // The mail's own folder is the one entry in the storage folder, so no attachment was
        // written beside it.
        QCOMPARE(QDir(storage.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"0123456789abcdef0123456789abcdef"});
        QCOMPARE(fileBytes(folder + "2-escape.txt"), QByteArray("two"));
    }

    void malformedInputKeepsRawTextAndABody_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("text");
        QTest::newRow("no headers at all") << QByteArray("just some words\nand more\n") << QString() << QString();
        // The closing boundary never comes, yet the open part still gives its text. Its final line
        // break stays, as no boundary claims it.
        QTest::newRow("unterminated multipart")
            << QByteArray("Subject: broken\nContent-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Type: text/plain\n\nhello\n")
            << QString("broken") << QString("hello\n");
        QTest::newRow("bad base64 and unknown charset")
            << QByteArray("Subject: odd\nContent-Type: text/plain; charset=x-unknown-9\nContent-Transfer-Encoding: base64\n\n@@@@\n")
            << QString("odd") << QString();
        // The length is passed explicitly because the data starts with a zero byte, where a
        // constructor that measures the string would stop.
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe\r\n\r\n\x01\x02", 10) << QString() << QString();
    }
    void malformedInputKeepsRawTextAndABody()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, subject);
        QFETCH(QString, text);
        const auto mail = convertMessage(message(raw), QString());
        QVERIFY(mail);
        QCOMPARE(mail->subject, subject);
        // An empty expected text matches whatever was produced, so only the row that expects
        // "hello" pins the body down.
        QVERIFY2(mail->text.startsWith(text), qPrintable(mail->text));
        QVERIFY(!mail->raw.isEmpty());
        // The envelope stands in for missing addresses.
        QCOMPARE(mail->recipients.first().address, QString("envelope@x.test"));
        QCOMPARE(mail->senders.first().address, QString("bounce@shop.test"));
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "a.txt" << "a.txt";
        QTest::newRow("path") << "/etc/passwd" << "passwd";
        // Backslashes separate folders too, whatever platform the test runs on.
        QTest::newRow("windows path") << "C:\\x\\y.doc" << "y.doc";
        QTest::newRow("dots") << ".." << "fb";
        // Control characters are dropped, with nothing put in their place.
        QTest::newRow("control characters") << QString("a\nb\tc") << "abc";
        QTest::newRow("empty") << "" << "fb";
        // Nothing follows the last slash, so the name counts as empty and the fallback is used.
        QTest::newRow("trailing slash") << "dir/" << "fb";
    }
    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(safeAttachmentName(name, "fb"), safe);
        // The limit counts UTF-8 bytes, not characters, as many file systems do. Each of the 300
        // letters takes two bytes, so 600 bytes must shrink to 200 or fewer.
        QVERIFY(safeAttachmentName(QString(300, QChar(0xe4)), "fb").toUtf8().size() <= 200);
    }
};

// The guiless main needs no display. The .moc file has to be included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMailMime)
#include "tst_mail_mime.moc"
