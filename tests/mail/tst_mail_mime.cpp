// Messages as PHP mailers write them, turned into the stored mail record field by field.
#include "MimeConverter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace zenk;
using namespace zenk::mailserver;

namespace {

QByteArray crlf(QByteArray text)
{
    text.replace("\r\n", "\n");
    return text.replace("\n", "\r\n");
}

ReceivedMessage message(const QByteArray& raw, const QString& id = "0123456789abcdef0123456789abcdef")
{
    ReceivedMessage m;
    m.id = id;
    m.received = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 250), Qt::UTC);
    m.mailFrom = "bounce@shop.test";
    m.rcptTo = {"envelope@x.test"};
    m.raw = crlf(raw);
    return m;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

const QByteArray pngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

} // namespace

class TestMailMime : public QObject {
    Q_OBJECT

private slots:
    void nestedAlternativeWithInlineImage()
    {
        QTemporaryDir storage;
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
        QVERIFY2(mail, mail ? "" : qPrintable(mail.error()));
        QCOMPARE(mail->id, QString("id_0123456789abcdef0123456789abcdef"));
        QCOMPARE(mail->subject, QString("Your order"));
        QCOMPARE(mail->messageId, QString("order-1@shop.test"));
        QCOMPARE(mail->senders, (QList<CDMailAddressModel>{{"team@shop.test", "Shop Team"}}));
        QCOMPARE(mail->recipients, (QList<CDMailAddressModel>{{"amy@x.test", "Amy"}, {"bob@x.test", ""}}));
        QCOMPARE(mail->recipientsCC, (QList<CDMailAddressModel>{{"carl@x.test", "Carl"}}));
        // The line break before a boundary belongs to the boundary.
        QCOMPARE(mail->text, QString::fromUtf8("Thanks \u2014 see you"));
        QCOMPARE(mail->html, QString("<p>Thanks <img src=\"cid:logo\"></p>"));
        QCOMPARE(mail->textAsHtml, QString::fromUtf8("<p>Thanks \u2014 see you</p>"));
        QCOMPARE(mail->date_formatted, QString("2025-03-01T09:30:00.250+0000"));
        QCOMPARE(parseMailDate(mail->date_formatted), std::optional<QDateTime>(message(raw).received));
        QCOMPARE(mail->raw, QString::fromUtf8(crlf(raw)));
        QCOMPARE(mail->mailbox, QString());
        QCOMPARE(mail->attachments.size(), 1);
        const CDMailAttachmentModel logo = mail->attachments.first();
        QCOMPARE(logo.filename, QString("logo.png"));
        QCOMPARE(logo.contentType, QString("image/png"));
        QCOMPARE(logo.size, QString::number(pngBytes.size()));
        QCOMPARE(logo.storedFilename, storage.path() + "/0123456789abcdef0123456789abcdef/logo.png");
        QCOMPARE(fileBytes(logo.storedFilename), pngBytes);
        QStringList keys;
        for (const auto& h : mail->headers) keys.append(h.key);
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
        QCOMPARE(mail->subject, QString::fromUtf8("Gr\u00fc\u00dfe aus K\u00f6ln"));
        QCOMPARE(mail->senders.first().name, QString::fromUtf8("J\u00f6rg M\u00fcller"));
        QCOMPARE(mail->text, QString::fromUtf8("Gr\u00fc\u00dfe"));
        QCOMPARE(mail->html, QString());
        QCOMPARE(mail->attachments.size(), 1);
        QCOMPARE(mail->attachments.first().filename, QString::fromUtf8("Rechnung M\u00e4rz.pdf"));
        QCOMPARE(mail->attachments.first().size, QString("9"));
        QCOMPARE(fileBytes(mail->attachments.first().storedFilename), QByteArray("%PDF-1.4\n"));
        // No Message-ID: one is made from the catcher's id.
        QCOMPARE(mail->messageId, QString("0123456789abcdef0123456789abcdef@zenk.localhost"));
    }

    // Attachments are the user's mail: their folder and files are the user's alone,
    // whatever the umask of the catcher.
    void attachmentsAreTheUsersOnly()
    {
        const mode_t umaskBefore = ::umask(022);
        QTemporaryDir storage;
        const QByteArray raw = "From: a@x.test\nTo: b@x.test\nSubject: Invoice\nContent-Type: multipart/mixed; boundary=b\n\n"
                               "--b\nContent-Type: text/plain\n\nhi\n"
                               "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=invoice.pdf\n"
                               "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b--\n";
        const auto mail = convertMessage(message(raw), storage.path());
        ::umask(umaskBefore);
        QVERIFY(mail);
        QCOMPARE(mail->attachments.size(), 1);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(mail->attachments.first().storedFilename).constData(), &st), 0);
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
        QCOMPARE(mail->text, QString("body"));
        QCOMPARE(mail->attachments.size(), 4);
        const QString folder = storage.path() + "/0123456789abcdef0123456789abcdef/";
        QCOMPARE(mail->attachments.at(0).filename, QString("../../escape.txt"));
        QCOMPARE(mail->attachments.at(0).storedFilename, folder + "escape.txt");
        QCOMPARE(mail->attachments.at(1).storedFilename, folder + "2-escape.txt");
        QCOMPARE(mail->attachments.at(2).filename, QString());
        QCOMPARE(mail->attachments.at(2).storedFilename, folder + "attachment-3");
        QCOMPARE(mail->attachments.at(3).storedFilename, folder + "attachment-4");
        QCOMPARE(QDir(storage.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"0123456789abcdef0123456789abcdef"});
        QCOMPARE(fileBytes(folder + "2-escape.txt"), QByteArray("two"));
    }

    void malformedInputKeepsRawTextAndABody_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("text");
        QTest::newRow("no headers at all") << QByteArray("just some words\nand more\n") << QString() << QString();
        QTest::newRow("unterminated multipart")
            << QByteArray("Subject: broken\nContent-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Type: text/plain\n\nhello\n")
            << QString("broken") << QString("hello\n");
        QTest::newRow("bad base64 and unknown charset")
            << QByteArray("Subject: odd\nContent-Type: text/plain; charset=x-unknown-9\nContent-Transfer-Encoding: base64\n\n@@@@\n")
            << QString("odd") << QString();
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
        QTest::newRow("windows path") << "C:\\x\\y.doc" << "y.doc";
        QTest::newRow("dots") << ".." << "fb";
        QTest::newRow("control characters") << QString("a\nb\tc") << "abc";
        QTest::newRow("empty") << "" << "fb";
        QTest::newRow("trailing slash") << "dir/" << "fb";
    }
    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(safeAttachmentName(name, "fb"), safe);
        QVERIFY(safeAttachmentName(QString(300, QChar(0xe4)), "fb").toUtf8().size() <= 200);
    }
};

QTEST_GUILESS_MAIN(TestMailMime)
#include "tst_mail_mime.moc"
