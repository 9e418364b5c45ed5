#pragma once

#include "desktop/StudioTools.h"
#include "sites/Kestro.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// What the inspector asks of the studio orchestrator. The orchestrator comes with the
// studio; until it is there the application runs `UnavailableInspectorStudio`, which
// refuses the prompt requests (the composer says so) and keeps the per-site auto-start
// mode in the preferences store, where the studio will read it.
class InspectorStudio
{
public:
    virtual ~InspectorStudio() = default;
    // Whether the model picker knows any model.
    virtual bool modelsKnown() = 0;
    // Queued on the orchestrator; false when there is no orchestrator to take it.
    virtual bool startAgentPrompt(const QString &site, const QString &prompt, const std::optional<QString> &agent,
                                  const std::optional<QString> &model, const QString &url) = 0;
    virtual bool createWorkspaceWithPrompt(const QString &site, const QJsonObject &payload, bool openStudio,
                                           const std::optional<QString> &databaseMode) = 0;
    // Stores the mode, starts or stops the site's dev stack and then posts
    // "ZenkDevServerAutoStartChanged" {"site": name} on the main thread.
    virtual void setDevAutostart(DevServerAutoStartMode::Mode mode, const QString &site) = 0;
    // The project's default database mode of new workspaces ("workspace:info").
    virtual std::optional<QString> workspaceDatabaseDefault(const QString &sitePath) = 0;
};

class UnavailableInspectorStudio : public InspectorStudio
{
public:
    bool modelsKnown() override { return false; }
    bool startAgentPrompt(const QString &, const QString &, const std::optional<QString> &,
                          const std::optional<QString> &, const QString &) override;
    bool createWorkspaceWithPrompt(const QString &, const QJsonObject &, bool, const std::optional<QString> &) override;
    void setDevAutostart(DevServerAutoStartMode::Mode mode, const QString &site) override;
    std::optional<QString> workspaceDatabaseDefault(const QString &) override { return std::nullopt; }
};

// The outside world of the inspector models: the desktop, the clipboard, the analytics
// client, terminals and editors, the studio. The defaults are the application's real
// services; tests replace members with recorders.
class InspectorPromptComposer;

struct InspectorServices
{
    std::function<void(const QUrl &)> openUrl;
    std::function<void(const QString &path)> revealFolder;
    std::function<void(const QString &text)> copyText;
    // Click events straight to the analytics client (no repeat filter).
    std::function<void(const QString &event, const QVariantMap &properties)> track;
    std::function<void(const QString &path)> openEditor;
    std::function<void(const QString &path)> openTerminal;
    std::function<void(const QString &path)> openYerrow;
    // Whether the scratchpad is installed, handed to the callback on the main thread once
    // the desktop answered (asking runs a program).
    std::function<void(std::function<void(bool)>)> whenWrenlowKnown;
    // Opens the site's database in a client; false when the .env gives no connection.
    std::function<bool(const QString &sitePath)> openDatabase;
    // The process-wide studio switch, read under its lock.
    std::function<bool()> studioSwitch;
    std::function<QString()> homePath;
    // The product configuration's AI default model.
    std::function<std::optional<QString>()> defaultModel;
    std::shared_ptr<InspectorStudio> studio;
    // The share and deploy popovers of a site, shown by the integrations the shell wires
    // in; unset, the buttons say that this build has none.
    std::function<void(const QString &sitePath, const QString &siteName, const QString &siteUrl)> presentShare;
    std::function<void(const QString &sitePath, const QString &siteName)> presentDeploy;
    // The microphone button of a composer's prompt: its model, a child of the composer,
    // which writes what is said into the prompt. Unset, or null from it, when this build
    // or this computer cannot dictate: the prompt has no button then.
    std::function<QObject *(InspectorPromptComposer *composer)> promptDictation;

    static InspectorServices &shared();
    static void reset();
};

// Opens a site's database: the desktop database client when one is installed, else the
// database web interface's login page for the server and database. The password is not
// put into the address (it would land in the browser's history); the login form asks.
bool openSiteDatabase(const QString &sitePath);
QString adminerLoginUrl(const DatabaseCredentials &credentials, const QString &tld);

// A site URL with one trailing "/" removed, followed by "/zenk-studio?from=" + `from`;
// none when that is no valid URL.
std::optional<QUrl> studioUrl(const QString &siteUrl, const QString &from);
// A text as a URL, none when it is not a valid absolute URL.
std::optional<QUrl> validUrl(const QString &text);

} // namespace zenk
