#pragma once

#include "api/HttpServer.h"
#include "services/DevtoolsClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
#include <mutex>

namespace zenk::test {

// A page socket that records what the studio writes to it.
class RecordingBrowser : public http::WebSocketSession {
public:
    void sendText(const QByteArray& text) override
    {
        std::lock_guard guard(lock);
        frames.append(QJsonDocument::fromJson(text).object());
    }
    void close() override { closed = true; }
    void setSendTimeout(std::chrono::milliseconds timeout) override { sendTimeout = timeout; }
    QList<QJsonObject> all() const
    {
        std::lock_guard guard(lock);
        return frames;
    }
    QList<QJsonObject> ofType(const QString& type) const
    {
        QList<QJsonObject> list;
        for (const auto& f : all())
            if (f.value("type").toString() == type) list.append(f);
        return list;
    }
    // The types in order; without the file lists, which come from the pool at their own
    // time, unless `withFiles`.
    QStringList types(bool withFiles = true) const
    {
        QStringList list;
        for (const auto& f : all())
            if (withFiles || f.value("type").toString() != QLatin1String("files")) list.append(f.value("type").toString());
        return list;
    }
    void clear()
    {
        std::lock_guard guard(lock);
        frames.clear();
    }
    mutable std::mutex lock;
    QList<QJsonObject> frames;
    bool closed = false;
    std::chrono::milliseconds sendTimeout{0};
};

// The sidecar as the orchestrator sees it, recording every message; `open` decides
// whether a send reaches it.
class RecordingLink : public SidecarLink {
public:
    bool send(const QJsonObject& message) override
    {
        sent.append(message);
        return open;
    }
    void connectToSidecar() override { ++connectRequests; }
    QList<QJsonObject> ofType(const QString& type) const
    {
        QList<QJsonObject> list;
        for (const auto& m : sent)
            if (m.value("type").toString() == type) list.append(m);
        return list;
    }
    QStringList types() const
    {
        QStringList list;
        for (const auto& m : sent) list.append(m.value("type").toString());
        return list;
    }
    QList<QJsonObject> sent;
    bool open = true;
    int connectRequests = 0;
};

// Runs git in a folder; the test fails on a non-zero exit.
inline QByteArray git(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GIT_AUTHOR_NAME", "Test");
    env.insert("GIT_AUTHOR_EMAIL", "test@example.invalid");
    env.insert("GIT_COMMITTER_NAME", "Test");
    env.insert("GIT_COMMITTER_EMAIL", "test@example.invalid");
    env.insert("GIT_CONFIG_GLOBAL", "/dev/null");
    env.insert("GIT_CONFIG_NOSYSTEM", "1");
    p.setProcessEnvironment(env);
    p.start("/usr/bin/git", args);
    p.waitForFinished(30000);
    if (p.exitCode() != 0) qWarning("git %s failed: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

} // namespace zenk::test
