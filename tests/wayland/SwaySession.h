#pragma once

// A Wayland desktop for the tests: Debian's sway on its headless backend (no GPU, no
// input devices, no XWayland), in this test's own runtime folder. The windows it shows
// are read from its tree over its IPC socket (swaymsg); the launcher's activation tokens
// come from the test's token tool, as a desktop's launcher asks for them.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk::test {

struct SwayView {
    QString title;
    QString appId;
    QString shell;   // "xdg_shell" for a native client, "xwayland" for an X11 one
    bool focused = false;
    bool urgent = false;
    bool floating = false;
    QString workspace;
};

class SwaySession {
public:
    SwaySession() = default;
    ~SwaySession() { stop(); }
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // Starts sway; false with error() when it is missing or did not come up.
    bool start()
    {
        const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
        if (sway.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("swaymsg")).isEmpty()) {
            m_error = QStringLiteral("sway is not installed (scripts/setup installs it)");
            return false;
        }
        m_runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (m_runtime.isEmpty() || !QDir(m_runtime).exists()) {
            m_error = QStringLiteral("no XDG_RUNTIME_DIR for the compositor's sockets");
            return false;
        }
        const QString config = testRoot() + QStringLiteral("/sway.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // A desktop that lets a valid activation token move the focus (sway's default only
        // marks the window), one output, no XWayland: a client falls back on nothing.
        file.write("output HEADLESS-1 resolution 1600x1000\n"
                   "focus_on_window_activation focus\n"
                   "xwayland disable\n");
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        const QStringList before = QDir(m_runtime).entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(sway, {QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("sway did not start: ") + m_process.errorString();
            return false;
        }
        const bool up = waitFor([&] {
            if (m_process.state() == QProcess::NotRunning)
                return true;
            for (const QString& name : QDir(m_runtime).entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files))
                if (!name.endsWith(QLatin1String(".lock")) && !before.contains(name))
                    m_display = name;
            const QStringList ipc = QDir(m_runtime).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
            if (!ipc.isEmpty())
                m_ipc = m_runtime + QLatin1Char('/') + ipc.first();
            return !m_display.isEmpty() && !m_ipc.isEmpty() && tree().has_value();
        }, 20000);
        if (!up || m_process.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("sway did not come up: ") + QString::fromLocal8Bit(m_process.readAll());
            return false;
        }
        // The seat's keyboard: a desktop always has one, and a client learns which of its
        // windows has the focus only from it. It stays while its standard input is open.
        m_keyboard.setProcessEnvironment(clientEnvironment());
        m_keyboard.start(buildBinDir() + QStringLiteral("/zenk-virtual-keyboard"), QStringList{});
        if (!m_keyboard.waitForStarted(5000) || !m_keyboard.waitForReadyRead(10000)
            || !m_keyboard.readAllStandardOutput().contains("ready")) {
            m_error = QStringLiteral("no keyboard for the seat: ") + QString::fromLocal8Bit(m_keyboard.readAllStandardError());
            return false;
        }
        return true;
    }

    // Uses the sway this process runs under (with-sway.sh): its sockets from the
    // environment. False with error() when there is none.
    bool attach()
    {
        m_display = qEnvironmentVariable("WAYLAND_DISPLAY");
        m_ipc = qEnvironmentVariable("SWAYSOCK");
        if (m_display.isEmpty() || m_ipc.isEmpty() || !tree()) {
            m_error = QStringLiteral("not running under sway (WAYLAND_DISPLAY, SWAYSOCK)");
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_keyboard.state() != QProcess::NotRunning) {
            m_keyboard.closeWriteChannel();
            if (!m_keyboard.waitForFinished(3000))
                m_keyboard.kill();
        }
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    QString error() const { return m_error; }
    QString waylandDisplay() const { return m_display; }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

    // The environment of a native Wayland client of this desktop.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("SWAYSOCK"), m_ipc);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        return env;
    }

    // A sway command (e.g. "workspace 9"); true when sway did it.
    bool command(const QString& text)
    {
        const auto reply = swaymsg({text});
        return reply && reply->isArray() && reply->array().first().toObject().value(QLatin1String("success")).toBool();
    }

    std::optional<QJsonDocument> tree() { return swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}); }

    QList<SwayView> views()
    {
        QList<SwayView> out;
        if (const auto t = tree())
            collect(t->object(), QString(), false, out);
        return out;
    }

    std::optional<SwayView> view(const QString& title)
    {
        for (const SwayView& v : views())
            if (v.title == title)
                return v;
        return std::nullopt;
    }

    QString describeViews()
    {
        QStringList lines;
        for (const SwayView& v : views())
            lines << QStringLiteral("\"%1\" app_id=%2 shell=%3 workspace=%4%5%6%7")
                         .arg(v.title, v.appId, v.shell, v.workspace, v.focused ? QStringLiteral(" focused") : QString(),
                              v.urgent ? QStringLiteral(" urgent") : QString(), v.floating ? QStringLiteral(" floating") : QString());
        return lines.isEmpty() ? QStringLiteral("(no windows)") : lines.join(QStringLiteral("; "));
    }

    // A launcher's activation token for the next program it starts; empty on failure.
    QString activationToken(const QString& appId = QStringLiteral("dev.zenk.Zenk"))
    {
        QProcess tool;
        tool.setProcessEnvironment(clientEnvironment());
        tool.start(buildBinDir() + QStringLiteral("/zenk-activation-token"), {appId});
        if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
            m_error = QStringLiteral("no activation token: ") + QString::fromLocal8Bit(tool.readAllStandardError());
            return {};
        }
        return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    }

private:
    std::optional<QJsonDocument> swaymsg(const QStringList& arguments)
    {
        QProcess msg;
        msg.start(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), m_ipc, QStringLiteral("-r")} + arguments);
        if (!msg.waitForFinished(10000) || msg.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(msg.readAllStandardOutput(), &error);
        if (error.error != QJsonParseError::NoError)
            return std::nullopt;
        return document;
    }

    static void collect(const QJsonObject& node, QString workspace, bool floating, QList<SwayView>& out)
    {
        if (node.value(QLatin1String("type")).toString() == QLatin1String("workspace"))
            workspace = node.value(QLatin1String("name")).toString();
        if (node.contains(QLatin1String("shell"))) {
            SwayView v;
            v.title = node.value(QLatin1String("name")).toString();
            v.appId = node.value(QLatin1String("app_id")).toString();
            v.shell = node.value(QLatin1String("shell")).toString();
            v.focused = node.value(QLatin1String("focused")).toBool();
            v.urgent = node.value(QLatin1String("urgent")).toBool();
            v.floating = floating || node.value(QLatin1String("type")).toString() == QLatin1String("floating_con");
            v.workspace = workspace;
            out.append(v);
        }
        for (const QJsonValue& child : node.value(QLatin1String("nodes")).toArray())
            collect(child.toObject(), workspace, floating, out);
        for (const QJsonValue& child : node.value(QLatin1String("floating_nodes")).toArray())
            collect(child.toObject(), workspace, true, out);
    }

    QProcess m_process;
    QProcess m_keyboard;
    QString m_runtime;
    QString m_display;
    QString m_ipc;
    QString m_error;
};

} // namespace zenk::test
