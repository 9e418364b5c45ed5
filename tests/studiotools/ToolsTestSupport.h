#pragma once

// Archives and signatures for the tool and widget updater tests: zips are written by
// python3, signatures made with openssl and the tests' key (the test build has its
// public half built in).
#include "desktop/StudioToolsUpdater.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QtTest>

namespace zenk::test {

inline const QString signingKeyPem = QStringLiteral(ZENK_SOURCE_DIR "/tests/studiotools/keys/test-signing.pem");

// A zip with the given entries (name -> content); an entry named "../x" is kept as is.
inline void makeZip(const QString& path, const QMap<QString, QByteArray>& entries)
{
    QJsonObject object;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        object.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import base64,json,sys,zipfile\n"
                                                       "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                                       "for k,v in json.loads(sys.argv[2]).items(): z.writestr(k, base64.b64decode(v))\n"
                                                       "z.close()"),
                  path, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))});
    QVERIFY(python.waitForFinished(10000));
    QCOMPARE(python.exitCode(), 0);
}

inline QByteArray signDigestOf(const QString& archive)
{
    const QString digestFile = archive + QStringLiteral(".digest");
    QFile out(digestFile);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(QByteArray::fromHex(sha256HexOfFile(archive).value().toLatin1()));
    out.close();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                                              QStringLiteral("-inkey"), signingKeyPem, QStringLiteral("-in"), digestFile});
    openssl.waitForFinished(10000);
    return openssl.readAllStandardOutput();
}

} // namespace zenk::test
