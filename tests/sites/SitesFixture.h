#pragma once

// Small helpers shared by the sites tests: the installation's folders under the
// test's private XDG_DATA_HOME, files, links, and a stand-in command-line tool
// that records how it was called.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStandardPaths>

#include <unistd.h>

namespace sitestest {

inline QString base() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Zenk"); }
inline QString kestro() { return base() + QStringLiteral("/config/kestro"); }
inline QString scratch() { return QDir::homePath() + QStringLiteral("/scratch"); }

inline void resetTree()
{
    QDir(base()).removeRecursively();
    QDir(scratch()).removeRecursively();
    QDir().mkpath(kestro());
    QDir().mkpath(scratch());
}

inline bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(text) == text.size();
}

inline QByteArray readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool makeLink(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

inline QString mkdir(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

// config.json with the given parked folders.
inline void writeConfig(const QStringList &paths, const QString &tld = QStringLiteral("test"))
{
    QByteArray json = "{\"tld\":\"" + tld.toUtf8() + "\",\"loopback\":\"127.0.0.1\",\"paths\":[";
    for (int i = 0; i < paths.size(); ++i)
        json += (i ? "," : "") + ("\"" + paths.at(i).toUtf8() + "\"");
    json += "]}";
    writeText(kestro() + QStringLiteral("/config.json"), json);
}

// A stand-in for {base}/bin/zenk: records the working folder and the arguments of
// every call (NUL-separated fields, one record per call ending in 0x1e) and prints
// the content of the reply file.
struct FakeTool
{
    QString log = base() + QStringLiteral("/fake-tool.log");
    QString reply = base() + QStringLiteral("/fake-tool.reply");

    void install() const
    {
        const QByteArray script = "#!/bin/bash\n"
                                  "{ printf '%s\\0' \"$PWD\" \"$@\"; printf '\\036'; } >> '" + log.toUtf8() + "'\n"
                                  "[ -n \"$ZENK_ENV_DB_PASSWORD\" ] && printf 'secret-env=%s\\0\\036' \"$ZENK_ENV_DB_PASSWORD\" >> '" + log.toUtf8() + "'\n"
                                  "cat '" + reply.toUtf8() + "' 2>/dev/null\n"
                                  "exit 0\n";
        const QString path = base() + QStringLiteral("/bin/zenk");
        writeText(path, script);
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        QFile::remove(log);
        QFile::remove(reply);
    }
    void setReply(const QByteArray &text) const { writeText(reply, text); }
    // Every call: first element the working folder, then the arguments.
    QList<QStringList> calls() const
    {
        QList<QStringList> out;
        for (const QByteArray &record : readText(log).split('\x1e')) {
            if (record.isEmpty())
                continue;
            QStringList fields;
            for (const QByteArray &f : record.split('\0'))
                fields << QString::fromUtf8(f);
            if (!fields.isEmpty() && fields.last().isEmpty())
                fields.removeLast();
            out << fields;
        }
        return out;
    }
};

} // namespace sitestest
