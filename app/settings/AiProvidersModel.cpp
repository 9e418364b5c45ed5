/*
 * Keeps a list of AI providers and their sign-in forms in step with the AI engine by exchanging
 * JSON messages through a DevtoolsClient. start() connects, an open connection asks for the
 * provider list, and handleMessage() stores each answer in the members from which the row and form
 * methods build their results on demand. User actions mark a provider in m_saving and send a
 * message; the engine's later answer or error clears the mark. The changed() signal tells views to
 * read again. A second start() does nothing until stop() has run, which is why retry() calls both.
 */
#include "settings/AiProvidersModel.h"

#include "core/UsageEvents.h"
#include "desktop/Desktop.h"
#include "platform/Log.h"
#include "services/DevtoolsClient.h"
#include "settings/OpenCodeEngineInstall.h"
#include "core/Paths.h"

#include <QCollator>
#include <QJsonArray>
#include <QUuid>

#include <algorithm>

namespace zenk {

namespace {

struct Featured {
    const char* id;
    const char* description;
};

// The order here is the order of availableRows(). An entry is shown only if the engine lists the
// same id, and its name comes from the engine, so only the description is fixed here.
const Featured kFeatured[] = {
    {"anthropic", "Access Claude models via the Anthropic API"},
    {"openai", "GPT models for fast coding, reasoning, and multimodal work"},
    {"opencode", "Curated models including Claude, GPT, Gemini and more"},
    {"github-copilot", "AI models for coding assistance via GitHub Copilot"},
    {"google", "Gemini models for fast, structured responses"},
    {"openrouter", "Route requests across many model providers"},
};

bool isFeatured(const QString& id)
{
    return std::any_of(std::begin(kFeatured), std::end(kFeatured),
                       [&id](const Featured& f) { return id == QLatin1String(f.id); });
}

QString modelCount(qsizetype count)
{
    // The plural is chosen for everything but one: 0 gives "0 models", 1 gives "1 model", 3 gives
    // "3 models".
    return QStringLiteral("%1 model%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

void sortByName(QList<AiProvidersModel::Provider>& providers)
{
    // The collator orders names as the user's locale does, ignoring case, so "openai" does not
    // land after "Zed". The stable sort leaves names that compare equal in their incoming order.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(providers.begin(), providers.end(),
                     [&collator](const auto& a, const auto& b) { return collator.compare(a.name, b.name) < 0; });
}

QVariantMap row(const QString& id, const QString& name, const QString& detail)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("detail"), detail}};
}

} // namespace

// The factory is called twice because the readiness limit and the request expiry run
// independently. The address opener is a member so that it can be replaced; handleMessage() checks
// that it is set before calling it.
AiProvidersModel::AiProvidersModel(SettingsTimerFactory timers, QObject* parent)
    : QObject(parent), m_readiness(timers()), m_requestExpiry(timers()),
      m_openUrl([](const QUrl& url) { Desktop::shared().openUrl(url); })
{
    // Connected first, so with direct delivery the revision has already moved on when slots
    // connected later run.
    connect(this, &AiProvidersModel::changed, this, [this] { ++m_revision; });
}

AiProvidersModel::~AiProvidersModel()
{
    stop();
}

QString AiProvidersModel::stateName() const
{
    // There is no default case, so a compiler with switch warnings on can point out a State added
    // without a name. The return after the switch covers a value outside the enum.
    switch (m_state) {
    case State::connecting: return QStringLiteral("connecting");
    case State::ready: return QStringLiteral("ready");
    case State::unreachable: return QStringLiteral("unreachable");
    case State::engineMissing: return QStringLiteral("engineMissing");
    }
    return {};
}

QString AiProvidersModel::statusText() const
{
    switch (m_state) {
    case State::connecting: return QStringLiteral("Connecting to Zenk's AI engine…");
    case State::unreachable: return QStringLiteral("Couldn't reach Zenk's AI engine.");
    case State::engineMissing:
        return QStringLiteral("Zenk's AI engine (OpenCode) is not installed yet. Zenk can install it into its own tools "
                              "folder with npm, without administrator rights.");
    case State::ready: return {};
    }
    return {};
}

void AiProvidersModel::start()
{
    if (m_started)
        return;
    m_started = true;
    // The limit covers the whole way to a first provider list, not just the connection. The state
    // is checked again when it fires, because an error may have ended the connecting state without
    // stopping this timer.
    m_readiness->start(readinessTimeout, [this] {
        if (m_state == State::connecting)
            becomeUnreachable();
    });
    m_client = new DevtoolsClient(this);
    m_client->onStatusChange = [this](const DevtoolsClient::Status& status) {
        if (status.state == DevtoolsClient::State::open) {
            // A request sent over an earlier connection may never be answered here; leaving its id
            // in place would make requestProviders() return without asking.
            m_pendingRequest.clear();
            requestProviders();
        } else if (status.state == DevtoolsClient::State::error && status.message != m_clientError) {
            // Said once per reason, not at every reconnection attempt.
            m_clientError = status.message;
            logLine(QStringLiteral("[Settings] the AI engine is not reached: ") + status.message);
        }
    };
    m_client->onMessage = [this](const QJsonValue& message) {
        if (message.isObject())
            handleMessage(message.toObject());
    };
    m_client->connectToSidecar();
}

void AiProvidersModel::stop()
{
    // Also run by the destructor, so it has to work when nothing was started: m_client may be
    // null. The state and the lists are left as they are, and retry() resets the state itself.
    m_readiness->stop();
    m_requestExpiry->stop();
    m_started = false;
    m_pendingRequest.clear();
    if (m_client) {
        // The callbacks are cleared before disconnecting, so a status reported during the
        // disconnect cannot reach this model and start a new request.
        m_client->onStatusChange = nullptr;
        m_client->onMessage = nullptr;
        m_client->disconnectFromSidecar();
        m_client->deleteLater();
        m_client = nullptr;
    }
}

void AiProvidersModel::retry()
{
    // Without this, start() would see m_started still set and return at once, leaving the state at
    // connecting with no new client and no time limit.
    stop();
    m_state = State::connecting;
    m_error.clear();
    emit changed();
    start();
}

bool AiProvidersModel::installingEngine() const { return m_engineInstall && m_engineInstall->isRunning(); }

void AiProvidersModel::installEngine()
{
    if (installingEngine())
        return;
    // The installer is made once and kept for later attempts, so its finished signal is connected
    // once and a second attempt does not trigger two retries.
    if (!m_engineInstall) {
        m_engineInstall = new OpenCodeEngineInstall(
            Paths::binToolsPath(),
            m_enginePackage.isEmpty() ? QString::fromLatin1(OpenCodeEngineInstall::defaultPackage) : m_enginePackage, this);
        connect(m_engineInstall, &OpenCodeEngineInstall::finished, this, [this](bool ok, const QString& message) {
            // Stored on success as well as failure. On success retry() then replaces the
            // connection, since the engine was not there for the old one.
            m_engineInstallError = message;
            emit changed();
            if (ok)
                retry();
        });
    }
    m_engineInstallError.clear();
    m_engineInstall->start();
    emit changed();
}

void AiProvidersModel::becomeUnreachable()
{
    // The client stays connected or keeps trying: a provider list that arrives after the time
    // limit still moves the state to ready.
    m_state = State::unreachable;
    emit changed();
}

void AiProvidersModel::send(const QJsonObject& message)
{
    // Without a client, before start() or after stop(), the message is dropped without notice
    // rather than queued.
    if (m_client)
        m_client->send(message);
}

void AiProvidersModel::requestProviders()
{
    // One list request is under way at a time. The id is given up when its answer or error
    // arrives, when it expires, when the connection opens anew, or in stop().
    if (!m_pendingRequest.isEmpty())
        return;
    m_pendingRequest = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // An answer lost on the way must not keep the list from being asked for again.
    m_requestExpiry->start(listRequestLifetime, [this] { m_pendingRequest.clear(); });
    send({{QStringLiteral("type"), QStringLiteral("opencode.providers.list")},
          {QStringLiteral("requestId"), m_pendingRequest}});
}

void AiProvidersModel::disconnectProvider(const QString& id)
{
    // The mark stays until the engine confirms with "opencode.auth.updated" or reports an error.
    // The provider is not taken out of m_connected here; the list requested after the confirmation
    // does that.
    m_saving = id;
    m_error.clear();
    send({{QStringLiteral("type"), QStringLiteral("opencode.auth.remove")}, {QStringLiteral("providerId"), id}});
    emit changed();
}

void AiProvidersModel::handleMessage(const QJsonObject& message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    const QJsonValue requestId = message.value(QStringLiteral("requestId"));
    if (type == QLatin1String("opencode.providers")) {
        // With request A pending, an answer carrying id B is stale and ignored. An answer without
        // an id is accepted, and so is a late one whose request has expired, because nothing newer
        // is pending then.
        if (!m_pendingRequest.isEmpty() && requestId.isString() && requestId.toString() != m_pendingRequest)
            return;
        m_pendingRequest.clear();
        m_requestExpiry->stop();
        m_readiness->stop();
        // Each answer is a full list: providers and connections it no longer names disappear
        // rather than being merged with the old ones.
        m_all.clear();
        for (const QJsonValue& value : message.value(QStringLiteral("all")).toArray()) {
            const QJsonObject entry = value.toObject();
            Provider provider{entry.value(QStringLiteral("id")).toString(), entry.value(QStringLiteral("name")).toString(), {}};
            if (provider.name.isEmpty())
                provider.name = provider.id;
            const QJsonObject models = entry.value(QStringLiteral("models")).toObject();
            for (auto it = models.begin(); it != models.end(); ++it) {
                const QString name = it.value().toObject().value(QStringLiteral("name")).toString();
                // A model without a name of its own is shown by its key, as a provider without a
                // name is shown by its id.
                provider.models << (name.isEmpty() ? it.key() : name);
            }
            provider.models.sort();
            m_all << provider;
        }
        m_connected.clear();
        for (const QJsonValue& id : message.value(QStringLiteral("connected")).toArray())
            m_connected.insert(id.toString());
        // Reached from any state, so a list that comes after unreachable or engineMissing brings
        // the pane back.
        m_state = State::ready;
        emit changed();
    } else if (type == QLatin1String("opencode.error")) {
        if (message.value(QStringLiteral("action")).toString() == QLatin1String("opencode.providers.list")) {
            // Stricter than for a list: once the request has expired m_pendingRequest is empty, so
            // a late error that carries an id matches nothing and is dropped. Errors of other
            // actions skip this test.
            if (requestId.isString() && requestId.toString() != m_pendingRequest)
                return;
            m_pendingRequest.clear();
            m_requestExpiry->stop();
        }
        if (message.value(QStringLiteral("code")).toString() == QLatin1String("engineMissing")) {
            // Said once, by the state: no error line beside it.
            m_readiness->stop();
            m_state = State::engineMissing;
            m_error.clear();
            m_saving.clear();
            emit changed();
            return;
        }
        const QString error = message.value(QStringLiteral("error")).toString();
        m_error = error.isEmpty() ? QStringLiteral("Something went wrong. Please try again.") : error;
        m_saving.clear();
        // Only a first connection is given up on an error. In the ready state the lists stay
        // usable and the error is shown through m_error alone.
        if (m_state == State::connecting)
            m_state = State::unreachable;
        emit changed();
    } else if (type == QLatin1String("opencode.provider.auth")) {
        const QJsonObject methods = message.value(QStringLiteral("methods")).toObject();
        // Providers not named in this message keep the methods they had; those named have their
        // whole list replaced.
        for (auto it = methods.begin(); it != methods.end(); ++it) {
            QList<AuthMethod> list;
            const QJsonArray array = it.value().toArray();
            for (int index = 0; index < array.size(); ++index) {
                const QJsonObject object = array.at(index).toObject();
                // The index is the method's place in the engine's array. startAuthorization() and
                // completeAuthorization() send it back as "method", so it must not be renumbered
                // if the list is ever filtered or sorted.
                AuthMethod method{index, object.value(QStringLiteral("type")).toString(QStringLiteral("api")),
                                  object.value(QStringLiteral("label")).toString(QStringLiteral("API key")), {}};
                for (const QJsonValue& value : object.value(QStringLiteral("prompts")).toArray()) {
                    const QJsonObject p = value.toObject();
                    const QJsonObject when = p.value(QStringLiteral("when")).toObject();
                    AuthPrompt prompt{p.value(QStringLiteral("type")).toString(QStringLiteral("text")),
                                      p.value(QStringLiteral("key")).toString(),
                                      p.value(QStringLiteral("message")).toString(),
                                      p.value(QStringLiteral("placeholder")).toString(),
                                      {},
                                      when.value(QStringLiteral("key")).toString(),
                                      when.value(QStringLiteral("op")).toString(),
                                      when.value(QStringLiteral("value")).toString()};
                    for (const QJsonValue& option : p.value(QStringLiteral("options")).toArray())
                        prompt.options.append({option.toObject().value(QStringLiteral("label")).toString(),
                                               option.toObject().value(QStringLiteral("value")).toString()});
                    // A menu shows its first choice until one is picked, and that is what is sent.
                    QVariantMap& answers = m_oauthInputs[it.key()];
                    // An answer already present wins, so receiving the methods again does not undo
                    // the user's choice. A menu without options gets no answer.
                    if (prompt.type == QLatin1String("select") && !prompt.options.isEmpty() && !answers.contains(prompt.key))
                        answers.insert(prompt.key, prompt.options.first().second);
                    method.prompts << prompt;
                }
                list << method;
            }
            m_methods.insert(it.key(), list);
        }
        emit changed();
    } else if (type == QLatin1String("opencode.oauth.authorized")) {
        const QString id = message.value(QStringLiteral("providerId")).toString();
        const QJsonObject authorization = message.value(QStringLiteral("authorization")).toObject();
        if (!message.contains(QStringLiteral("authorization")))
            return;
        m_saving.clear();
        // The answer does not say which method it belongs to, so the one remembered by
        // startAuthorization() is used. If none was started here, the first "oauth" method is
        // taken: for methods "api" at 0 and "oauth" at 1 that is 1. Without an "oauth" method it
        // is 0.
        int methodIndex = m_startedMethod.value(id, -1);
        if (methodIndex < 0) {
            methodIndex = 0;
            for (const AuthMethod& method : authMethods(id)) {
                if (method.type == QLatin1String("oauth")) {
                    methodIndex = method.index;
                    break;
                }
            }
        }
        const Authorization entry{methodIndex, authorization.value(QStringLiteral("url")).toString(),
                                  authorization.value(QStringLiteral("method")).toString(QStringLiteral("auto")),
                                  authorization.value(QStringLiteral("instructions")).toString()};
        // Stored whether or not a page can be opened, since from here on form() shows the
        // instructions and code instead of the methods. An empty address is neither opened nor
        // logged.
        m_authorizations.insert(id, entry);
        // The engine names the sign-in page; only a web page is opened, never a file, a
        // program's scheme or anything else the desktop would hand to a handler.
        const QUrl url(entry.url, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty()
            && m_openUrl)
            m_openUrl(url);
        else if (!entry.url.isEmpty())
            logLine(QStringLiteral("[Settings] a sign-in address that is not a web page was not opened"));
        emit changed();
        // An "auto" sign-in needs no code from the user, so the callback is sent at once, which
        // sets m_saving again. Other methods wait for completeAuthorization() to be called with a
        // code entered. The entry must be in m_authorizations before this call, which looks it up
        // there.
        if (entry.method == QLatin1String("auto"))
            completeAuthorization(id);
    } else if (type == QLatin1String("opencode.auth.updated")) {
        // Also sent when another client of the engine (a studio page) connected a
        // provider: a form of another provider stays as the user left it.
        const QString id = message.value(QStringLiteral("providerId")).toString();
        // An update without a provider id could concern whichever one is being saved, so it ends
        // the saving mark and closes the form regardless.
        if (id.isEmpty() || m_saving == id)
            m_saving.clear();
        if (id.isEmpty() || m_expanded == id)
            m_expanded.clear();
        // The sign-in is settled, so its authorization, code and typed key are dropped; form()
        // then offers the methods again.
        m_authorizations.remove(id);
        m_oauthCodes.remove(id);
        m_apiKeys.remove(id);
        // This has to come before the new list is requested and stored: m_connected still shows
        // the earlier state, so a provider counts when newly connected, but not when its key is
        // replaced or it is disconnected.
        if (!id.isEmpty() && !m_connected.contains(id))
            UsageAnalytics::shared().track(QStringLiteral("onboarding_ai_provider_connected"), {{QStringLiteral("provider"), id}});
        emit changed();
        requestProviders();
    }
}

QString AiProvidersModel::connectButtonTitle(const QString& methodLabel)
{
    // A label that already reads as an action is kept: "Login with browser" stays as it is, while
    // "API key" becomes "Connect with API key". Inside a label the word needs a space on both
    // sides, so "Browser login" becomes "Connect with Browser login". The comparison ignores case,
    // but the label returned keeps its own.
    const QString lower = methodLabel.toLower();
    for (const char* word : {"login", "log in", "sign in", "connect", "authorize"}) {
        const QString w = QLatin1String(word);
        if (lower.startsWith(w) || lower.contains(QLatin1Char(' ') + w + QLatin1Char(' ')))
            return methodLabel;
    }
    return QStringLiteral("Connect with ") + methodLabel;
}

bool AiProvidersModel::promptVisible(const AuthPrompt& prompt, const QVariantMap& answers)
{
    // A prompt without a complete condition is always shown. One whose deciding question has no
    // answer yet is hidden, even with "neq". With key "plan", op "neq" and value "free", the
    // answer "pro" shows it and "free" hides it; any op other than "neq" is treated as equality.
    if (prompt.whenKey.isEmpty() || prompt.whenValue.isEmpty())
        return true;
    if (!answers.contains(prompt.whenKey))
        return false;
    const QString value = answers.value(prompt.whenKey).toString();
    return prompt.whenOp == QLatin1String("neq") ? value != prompt.whenValue : value == prompt.whenValue;
}

QString AiProvidersModel::confirmationCode(const QString& instructions)
{
    // Takes what follows the last colon, so "Enter code: ABCD-1234" gives "ABCD-1234". Without a
    // colon the whole text is used, and a text that ends in a colon gives an empty string.
    const qsizetype colon = instructions.lastIndexOf(QLatin1Char(':'));
    return (colon < 0 ? instructions : instructions.mid(colon + 1)).trimmed();
}

QList<AiProvidersModel::AuthMethod> AiProvidersModel::authMethods(const QString& providerId) const
{
    const auto it = m_methods.constFind(providerId);
    if (it != m_methods.cend())
        return *it;
    // Until the engine has described a provider's methods, the form offers a plain API key. A
    // provider described with an empty list gets that empty list, not this fallback.
    return {AuthMethod{0, QStringLiteral("api"), QStringLiteral("API key"), {}}};
}

QVariantMap AiProvidersModel::form(const QString& providerId) const
{
    QVariantMap form;
    // A pending authorization replaces the method choice altogether, so the map has either the
    // "authorization" keys or the "methods" keys, never both.
    if (const auto it = m_authorizations.constFind(providerId); it != m_authorizations.cend()) {
        form.insert(QStringLiteral("authorization"), it->method);
        form.insert(QStringLiteral("instructions"), it->instructions);
        form.insert(QStringLiteral("confirmationCode"), confirmationCode(it->instructions));
        form.insert(QStringLiteral("code"), m_oauthCodes.value(providerId));
        return form;
    }
    QVariantList methods;
    const QVariantMap answers = m_oauthInputs.value(providerId);
    for (const AuthMethod& method : authMethods(providerId)) {
        QVariantList prompts;
        for (const AuthPrompt& prompt : method.prompts) {
            if (!promptVisible(prompt, answers))
                continue;
            // Labels and values are split into two parallel lists; the position picked among the
            // labels is the position of the value to store.
            QStringList labels;
            QStringList values;
            for (const auto& [label, value] : prompt.options) {
                labels << label;
                values << value;
            }
            prompts << QVariantMap{{QStringLiteral("key"), prompt.key}, {QStringLiteral("type"), prompt.type},
                                   {QStringLiteral("message"), prompt.message},
                                   {QStringLiteral("placeholder"), prompt.placeholder},
                                   {QStringLiteral("labels"), labels}, {QStringLiteral("values"), values},
                                   {QStringLiteral("value"), answers.value(prompt.key).toString()}};
        }
        methods << QVariantMap{{QStringLiteral("index"), method.index}, {QStringLiteral("type"), method.type},
                               {QStringLiteral("title"), connectButtonTitle(method.label)},
                               {QStringLiteral("prompts"), prompts}};
    }
    form.insert(QStringLiteral("methods"), methods);
    // Refers to a key typed into this form, not to one the engine already holds.
    form.insert(QStringLiteral("hasKey"), !m_apiKeys.value(providerId).isEmpty());
    // The field is made again with every change of the model: it shows what was typed.
    form.insert(QStringLiteral("apiKey"), m_apiKeys.value(providerId));
    return form;
}

void AiProvidersModel::toggleForm(const QString& providerId)
{
    m_error.clear();
    if (m_expanded == providerId) {
        // Closing the form forgets a typed key: it is never kept longer than needed.
        m_apiKeys.remove(providerId);
        m_expanded.clear();
        emit changed();
        return;
    }
    // At most one form is open, so moving straight from provider A to B has to forget A's typed
    // key just as closing A would. Answers to sign-in prompts are kept and reappear when A is
    // opened again.
    if (!m_expanded.isEmpty())
        m_apiKeys.remove(m_expanded);
    m_expanded = providerId;
    m_oauthInputs[providerId];
    // Methods are asked for until an answer has been stored, then reused. The form can open before
    // that, showing the fallback of authMethods().
    if (!m_methods.contains(providerId))
        send({{QStringLiteral("type"), QStringLiteral("opencode.provider.auth")}, {QStringLiteral("providerId"), providerId}});
    emit changed();
}

void AiProvidersModel::setApiKey(const QString& providerId, const QString& key)
{
    // No changed() here: it would make the input field again under the user's typing.
    // setOauthCode() stays silent in the same way.
    m_apiKeys.insert(providerId, key);
}

void AiProvidersModel::saveApiKey(const QString& providerId)
{
    // Spaces and line breaks picked up when pasting are cut from the key that is sent, while the
    // field keeps the text as typed. A blank key sends nothing.
    const QString key = m_apiKeys.value(providerId).trimmed();
    if (key.isEmpty())
        return;
    m_saving = providerId;
    m_error.clear();
    send({{QStringLiteral("type"), QStringLiteral("opencode.auth.set")}, {QStringLiteral("providerId"), providerId},
          {QStringLiteral("key"), key}});
    // Kept until the engine confirms it: a refused key stays in the field to be corrected.
    emit changed();
}

void AiProvidersModel::setOauthInput(const QString& providerId, const QString& key, const QString& value)
{
    // Unlike a typed key, an answer can show or hide other prompts through promptVisible(), so
    // views have to build the form again.
    m_oauthInputs[providerId].insert(key, value);
    emit changed();
}

void AiProvidersModel::startAuthorization(const QString& providerId, int methodIndex)
{
    m_saving = providerId;
    m_error.clear();
    // Remembered because the engine's answer is matched to a method through this entry, and the
    // later callback must name the same one.
    m_startedMethod.insert(providerId, methodIndex);
    send({{QStringLiteral("type"), QStringLiteral("opencode.oauth.authorize")},
          {QStringLiteral("providerId"), providerId},
          {QStringLiteral("method"), methodIndex},
          {QStringLiteral("inputs"), QJsonObject::fromVariantMap(m_oauthInputs.value(providerId))}});
    emit changed();
}

void AiProvidersModel::setOauthCode(const QString& providerId, const QString& code)
{
    m_oauthCodes.insert(providerId, code);
}

void AiProvidersModel::completeAuthorization(const QString& providerId)
{
    const auto it = m_authorizations.constFind(providerId);
    // Nothing can be completed before the engine has answered startAuthorization(), so an early
    // call is ignored.
    if (it == m_authorizations.cend())
        return;
    QJsonObject callback{{QStringLiteral("type"), QStringLiteral("opencode.oauth.callback")},
                         {QStringLiteral("providerId"), providerId},
                         {QStringLiteral("method"), it->methodIndex}};
    // Methods other than "auto" need the code stored by setOauthCode(). If it is blank, the
    // message is shown, nothing is sent and the authorization stays, so the user can enter a code
    // and try again.
    if (it->method != QLatin1String("auto")) {
        const QString code = m_oauthCodes.value(providerId).trimmed();
        if (code.isEmpty()) {
            m_error = QStringLiteral("Enter the authorization code before continuing.");
            emit changed();
            return;
        }
        callback.insert(QStringLiteral("code"), code);
    }
    m_saving = providerId;
    m_error.clear();
    send(callback);
    emit changed();
}

QVariantList AiProvidersModel::connectedRows() const
{
    QList<Provider> connected;
    for (const QString& id : m_connected) {
        const auto it = std::find_if(m_all.begin(), m_all.end(), [&id](const Provider& p) { return p.id == id; });
        // The engine may report a connected id that its full list lacks; it still gets a row, with
        // the id as its name and no models, and can be disconnected like the others.
        connected << (it != m_all.end() ? *it : Provider{id, id, {}});
    }
    sortByName(connected);
    QVariantList rows;
    for (const Provider& provider : connected) {
        QVariantMap entry = row(provider.id, provider.name,
                                provider.models.isEmpty() ? QStringLiteral("Connected") : modelCount(provider.models.size()));
        entry.insert(QStringLiteral("models"), provider.models.join(QStringLiteral(", ")));
        // This provider gets a note in place of a disconnect option.
        const bool ownCli = provider.id == QLatin1String("claude-code");
        entry.insert(QStringLiteral("canDisconnect"), !ownCli);
        entry.insert(QStringLiteral("note"), ownCli ? claudeCodeNote : QString());
        rows << entry;
    }
    return rows;
}

QVariantList AiProvidersModel::availableRows() const
{
    QVariantList rows;
    for (const Featured& featured : kFeatured) {
        const QString id = QLatin1String(featured.id);
        const auto it = std::find_if(m_all.begin(), m_all.end(), [&id](const Provider& p) { return p.id == id; });
        // Connected providers appear in connectedRows() instead, and featured ones the engine does
        // not list are left out, so a provider is in just one of the three groups.
        if (it == m_all.end() || m_connected.contains(id))
            continue;
        rows << row(id, it->name, QLatin1String(featured.description));
    }
    return rows;
}

QList<AiProvidersModel::Provider> AiProvidersModel::otherProviders() const
{
    // The term matches anywhere in the name or the id, ignoring case: " Mist " finds a provider
    // named "Mistral". A blank term keeps all the remaining providers.
    const QString term = m_search.trimmed().toLower();
    QList<Provider> others;
    for (const Provider& provider : m_all) {
        if (m_connected.contains(provider.id) || isFeatured(provider.id))
            continue;
        if (!term.isEmpty() && !provider.name.toLower().contains(term) && !provider.id.toLower().contains(term))
            continue;
        others << provider;
    }
    sortByName(others);
    return others;
}

QVariantList AiProvidersModel::otherRows() const
{
    QVariantList rows;
    const QList<Provider> others = otherProviders();
    // The limit is applied after filtering and sorting, so narrowing the search can bring up
    // providers that were cut off before.
    for (qsizetype i = 0; i < others.size() && i < otherRowsShown; ++i)
        rows << row(others.at(i).id, others.at(i).name, modelCount(others.at(i).models.size()));
    return rows;
}

QString AiProvidersModel::otherFootnote() const
{
    // Counted before the limit of otherRows(), which is how the text can tell that rows are left
    // out. A total equal to otherRowsShown is complete and gives no footnote.
    const qsizetype total = otherProviders().size();
    if (total > otherRowsShown)
        return QStringLiteral("Showing %1 of %2 — refine your search to narrow it down.").arg(otherRowsShown).arg(total);
    if (total == 0) {
        return m_search.isEmpty() ? QStringLiteral("No additional providers available.")
                                            : QStringLiteral("No providers match “%1”.").arg(m_search);
    }
    return {};
}

void AiProvidersModel::setSearch(const QString& search)
{
    // An unchanged term ends here: a view that writes back the value it has just read would
    // otherwise cause a needless rebuild.
    if (search == m_search)
        return;
    m_search = search;
    emit changed();
}

void AiProvidersModel::setShowMore(bool show)
{
    if (show == m_showMore)
        return;
    m_showMore = show;
    emit changed();
}

} // namespace zenk
