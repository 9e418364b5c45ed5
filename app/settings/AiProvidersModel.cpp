#include "settings/AiProvidersModel.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/ListenerOwner.h"
#include "platform/Log.h"

#include <QCollator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>

namespace zenk {

namespace {

struct Featured {
    const char* id;
    const char* description;
};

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
    return QStringLiteral("%1 model%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

void sortByName(QList<AiProvidersModel::Provider>& providers)
{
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

QUrl AiProvidersModel::sidecarUrl()
{
    const QByteArray fromEnvironment = qgetenv("ZENK_DEVTOOLS_URL");
    if (!fromEnvironment.isEmpty())
        return QUrl(QString::fromUtf8(fromEnvironment));
    if (const auto stored = UserDefaults::stringValue(QStringLiteral("devtools_url")); stored && !stored->isEmpty())
        return QUrl(*stored);
    return QUrl(QStringLiteral("ws://127.0.0.1:4421"));
}

QString AiProvidersModel::tokenPath()
{
    return Paths::devtoolsDataPath() + QStringLiteral("sidecar-token");
}

AiProvidersModel::AiProvidersModel(SettingsTimerFactory timers, QObject* parent)
    : QObject(parent), m_readiness(timers())
{
}

AiProvidersModel::~AiProvidersModel()
{
    stop();
}

QString AiProvidersModel::stateName() const
{
    switch (m_state) {
    case State::connecting: return QStringLiteral("connecting");
    case State::ready: return QStringLiteral("ready");
    case State::unreachable: return QStringLiteral("unreachable");
    }
    return {};
}

QString AiProvidersModel::statusText() const
{
    switch (m_state) {
    case State::connecting: return QStringLiteral("Connecting to Zenk's AI engine…");
    case State::unreachable: return QStringLiteral("Couldn't reach Zenk's AI engine.");
    case State::ready: return {};
    }
    return {};
}

void AiProvidersModel::start()
{
    if (m_started)
        return;
    m_started = true;
    m_readiness->start(readinessTimeout, [this] {
        if (m_state == State::connecting)
            becomeUnreachable();
    });
    open();
}

void AiProvidersModel::stop()
{
    m_readiness->stop();
    m_started = false;
    m_pendingRequest.clear();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
}

void AiProvidersModel::retry()
{
    stop();
    m_state = State::connecting;
    m_error.clear();
    emit changed();
    start();
}

void AiProvidersModel::becomeUnreachable()
{
    m_state = State::unreachable;
    emit changed();
}

void AiProvidersModel::open()
{
    const QUrl url = sidecarUrl();
    // The token goes only to a listener of this user's.
    if (const auto own = verifyOwnListener(url.host(), quint16(url.port(4421))); !own) {
        logLine(QStringLiteral("[Settings] the AI engine is not asked: ") + own.error());
        becomeUnreachable();
        return;
    }
    QFile tokenFile(tokenPath());
    if (!tokenFile.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("[Settings] the AI engine's token cannot be read: ") + tokenFile.errorString());
        becomeUnreachable();
        return;
    }
    const QByteArray token = tokenFile.readAll().trimmed();
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token);
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_pendingRequest.clear();
        requestProviders();
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (document.isObject())
            handleMessage(document.object());
    });
    m_socket->open(request);
}

void AiProvidersModel::send(const QJsonObject& message)
{
    if (m_socket && m_socket->isValid())
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void AiProvidersModel::requestProviders()
{
    if (!m_pendingRequest.isEmpty())
        return;
    m_pendingRequest = QUuid::createUuid().toString(QUuid::WithoutBraces);
    send({{QStringLiteral("type"), QStringLiteral("opencode.providers.list")},
          {QStringLiteral("requestId"), m_pendingRequest}});
}

void AiProvidersModel::disconnectProvider(const QString& id)
{
    m_error.clear();
    send({{QStringLiteral("type"), QStringLiteral("opencode.auth.remove")}, {QStringLiteral("providerId"), id}});
    emit changed();
}

void AiProvidersModel::handleMessage(const QJsonObject& message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    const QJsonValue requestId = message.value(QStringLiteral("requestId"));
    if (type == QLatin1String("opencode.providers")) {
        if (!m_pendingRequest.isEmpty() && requestId.isString() && requestId.toString() != m_pendingRequest)
            return;
        m_pendingRequest.clear();
        m_readiness->stop();
        m_all.clear();
        for (const QJsonValue& value : message.value(QStringLiteral("all")).toArray()) {
            const QJsonObject entry = value.toObject();
            Provider provider{entry.value(QStringLiteral("id")).toString(), entry.value(QStringLiteral("name")).toString(), {}};
            if (provider.name.isEmpty())
                provider.name = provider.id;
            const QJsonObject models = entry.value(QStringLiteral("models")).toObject();
            for (auto it = models.begin(); it != models.end(); ++it) {
                const QString name = it.value().toObject().value(QStringLiteral("name")).toString();
                provider.models << (name.isEmpty() ? it.key() : name);
            }
            provider.models.sort();
            m_all << provider;
        }
        m_connected.clear();
        for (const QJsonValue& id : message.value(QStringLiteral("connected")).toArray())
            m_connected.insert(id.toString());
        m_state = State::ready;
        emit changed();
    } else if (type == QLatin1String("opencode.error")) {
        if (message.value(QStringLiteral("action")).toString() == QLatin1String("opencode.providers.list")) {
            if (requestId.isString() && requestId.toString() != m_pendingRequest)
                return;
            m_pendingRequest.clear();
        }
        const QString error = message.value(QStringLiteral("error")).toString();
        m_error = error.isEmpty() ? QStringLiteral("Something went wrong. Please try again.") : error;
        if (m_state == State::connecting)
            m_state = State::unreachable;
        emit changed();
    } else if (type == QLatin1String("opencode.auth.updated")) {
        requestProviders();
    }
}

QVariantList AiProvidersModel::connectedRows() const
{
    QList<Provider> connected;
    for (const QString& id : m_connected) {
        const auto it = std::find_if(m_all.begin(), m_all.end(), [&id](const Provider& p) { return p.id == id; });
        connected << (it != m_all.end() ? *it : Provider{id, id, {}});
    }
    sortByName(connected);
    QVariantList rows;
    for (const Provider& provider : connected) {
        QVariantMap entry = row(provider.id, provider.name,
                                provider.models.isEmpty() ? QStringLiteral("Connected") : modelCount(provider.models.size()));
        entry.insert(QStringLiteral("models"), provider.models.join(QStringLiteral(", ")));
        entry.insert(QStringLiteral("canDisconnect"), provider.id != QLatin1String("claude-code"));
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
        if (it == m_all.end() || m_connected.contains(id))
            continue;
        rows << row(id, it->name, QLatin1String(featured.description));
    }
    return rows;
}

QList<AiProvidersModel::Provider> AiProvidersModel::otherProviders() const
{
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
    for (qsizetype i = 0; i < others.size() && i < otherRowsShown; ++i)
        rows << row(others.at(i).id, others.at(i).name, modelCount(others.at(i).models.size()));
    return rows;
}

QString AiProvidersModel::otherFootnote() const
{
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
