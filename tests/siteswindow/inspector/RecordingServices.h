/*
 * Replaces the inspector's outside services with lambdas that append their arguments to lists.
 * install() writes them into the shared InspectorServices object and hands over the recording
 * studio along with them. The flags on both structs choose the replies and are read at each call,
 * so a test may change them after install(). The lambdas hold the recorder's address, so it has to
 * stay in place and outlive their use.
 */
#pragma once

#include "siteswindow/inspector/InspectorServices.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace zenk::test {

// The inspector's outside world as recorders: every URL opened, event sent, folder
// revealed, text copied and studio request made is kept for the test to read.
struct RecordingStudio : InspectorStudio
{
    bool models = true;
    // The reply of both start calls. With false the call is still recorded, so a test can see that
    // it was made and refused.
    bool accepts = true;
    QStringList calls;
    QJsonObject lastPayload;
    // Optionals keep a value that was not passed apart from an empty one.
    std::optional<QString> lastMode;
    std::optional<QString> lastAgent;
    std::optional<QString> lastModel;
    QString lastPrompt;
    std::optional<QString> projectDefault;

    bool modelsKnown() override { return models; }
    bool startAgentPrompt(const QString &site, const QString &prompt, const std::optional<QString> &agent,
                          const std::optional<QString> &model, const QString &url) override
    {
        calls << QStringLiteral("startAgentPrompt ") + site + QLatin1Char(' ') + url;
        lastPrompt = prompt;
        lastAgent = agent;
        lastModel = model;
        return accepts;
    }
    bool createWorkspaceWithPrompt(const QString &site, const QJsonObject &payload, bool openStudio,
                                   const std::optional<QString> &mode) override
    {
        calls << QStringLiteral("createWorkspaceWithPrompt ") + site + (openStudio ? QStringLiteral(" open") : QString());
        lastPayload = payload;
        lastMode = mode;
        return accepts;
    }
    void setDevAutostart(DevServerAutoStartMode::Mode mode, const QString &site) override
    {
        // The mode is recorded as its integer, so reordering the enum changes this text and the
        // tests that compare it.
        calls << QStringLiteral("setDevAutostart %1 ").arg(int(mode)) + site;
    }
    std::optional<QString> workspaceDatabaseDefault(const QString &) override { return projectDefault; }
};

struct Recorder
{
    QList<QUrl> opened;
    QList<QPair<QString, QVariantMap>> events;
    QStringList revealed;
    QStringList copied;
    QStringList terminals;
    QStringList editors;
    QStringList yerrows;
    QStringList databases;
    bool wrenlow = false;
    bool databaseOpens = true;
    bool studioSwitch = true;
    std::shared_ptr<RecordingStudio> studio = std::make_shared<RecordingStudio>();

    void install()
    {
        auto &s = InspectorServices::shared();
        s.openUrl = [this](const QUrl &u) { opened << u; };
        s.revealFolder = [this](const QString &p) { revealed << p; };
        s.copyText = [this](const QString &t) { copied << t; };
        s.track = [this](const QString &e, const QVariantMap &p) { events.append({e, p}); };
        s.openEditor = [this](const QString &p) { editors << p; };
        s.openTerminal = [this](const QString &p) { terminals << p; };
        s.openYerrow = [this](const QString &p) { yerrows << p; };
        // Answers at once, before the caller's own call returns, with the flag as it stands at
        // that moment.
        s.whenWrenlowKnown = [this](std::function<void(bool)> then) { then(wrenlow); };
        s.openDatabase = [this](const QString &p) {
            databases << p;
            return databaseOpens;
        };
        s.studioSwitch = [this] { return studioSwitch; };
        s.homePath = [] { return QStringLiteral("/home/dev"); };
        s.defaultModel = [] { return std::optional<QString>(); };
        // Shared with the recorder, so a flag set through the studio member later reaches the
        // installed studio too.
        s.studio = studio;
    }
    // The "button" values of the "general_site_click" events, in order.
    QStringList clicks() const
    {
        QStringList list;
        for (const auto &e : events)
            if (e.first == QLatin1String("general_site_click"))
                list << e.second.value(QStringLiteral("button")).toString();
        return list;
    }
};

} // namespace zenk::test
