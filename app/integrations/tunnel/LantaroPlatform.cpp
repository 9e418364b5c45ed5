/*
 * Signs the user in to the tunnel account and out again, keeping the client's token and the saved
 * "lantaro" record in step. A sign-in goes from connectAccount() through the browser to
 * storeToken(), which hands the token to the client on a pool thread and then records the account
 * back on the application's thread. Signing out goes the same way: file work on a pool thread,
 * then record and status on the application's thread. The workers get copies and a guarded
 * pointer, which is dereferenced only after that return.
 */
#include "integrations/tunnel/LantaroPlatform.h"

#include "integrations/oauth/IntegrationViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThreadPool>

#include <cstdio>

namespace zenk::tunnel {

namespace {

void printLine(const QString& line)
{
    // The text is an argument and not the format, so a percent sign in it is printed as it stands.
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

QUrl withPath(QUrl url, const QString& path)
{
    url.setPath(url.path() + path);
    return url;
}

std::optional<QString> textIn(const QVariantMap& parameters, const QString& object, const QString& key)
{
    const QVariant value = parameters.value(object);
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariant text = value.toMap().value(key);
    if (text.typeId() != QMetaType::QString) return std::nullopt;
    return text.toString();
}

std::optional<Integration> firstLantaro(const IntegrationViewModel& integrations)
{
    const QList<Integration> saved = integrations.integrations(LantaroPlatform::type);
    if (saved.isEmpty()) return std::nullopt;
    return saved.first();
}

} // namespace

OAuthSettings LantaroPlatform::oauthSettings(const QUrl& serviceBase, const QUrl& website)
{
    return OAuthSettings{withPath(serviceBase, QStringLiteral("/oauth/authorize")),
                         withPath(serviceBase, QStringLiteral("/oauth/token")),
                         withPath(website, QStringLiteral("/integrations/lantaro")), QStringLiteral("zenk"), QString()};
}

// m_setup is declared before m_oauth and so is set first; m_oauth must read from it, as setup has
// been moved from by then.
LantaroPlatform::LantaroPlatform(Setup setup, QObject* parent)
    : LantaroAccountConnector(parent), m_setup(std::move(setup)),
      m_oauth(m_setup.oauth, m_setup.router ? *m_setup.router : OAuthCallbackRouter::shared(), m_setup.openBrowser)
{
}

// A status given without an error clears the last message. Both fields are set before the signal,
// so its receivers read a matching pair.
void LantaroPlatform::setStatus(Status status, const QString& error)
{
    m_status = status;
    m_error = error;
    emit statusChanged();
}

Integration LantaroPlatform::newIntegration()
{
    Integration integration;
    integration.type = type;
    integration.name = QStringLiteral("Lantaro");
    return integration;
}

QString LantaroPlatform::capitalizedWords(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

void LantaroPlatform::connectAccount()
{
    // A sign-in started again replaces the waiting one; the replaced one's end is not news.
    const quint64 attempt = ++m_attempt;
    // Set before start(), so an answer given during that call is not overwritten.
    setStatus(Status::waitingForBrowser);
    m_oauth.start([this, attempt](const std::expected<OAuthCredential, QString>& result) {
        if (attempt == m_attempt) handleAuthorizationResult(result);
    });
}

void LantaroPlatform::cancelConnect()
{
    // m_attempt is not raised, so a later answer still passes the check in connectAccount().
    setStatus(Status::idle);
}

void LantaroPlatform::handleAuthorizationResult(const std::expected<OAuthCredential, QString>& result)
{
    if (!result) {
        printLine(QStringLiteral("Lantaro OAuth failed: ") + result.error());
        setStatus(Status::error, result.error());
        return;
    }
    const QVariantMap& parameters = result->extraTokens;
    // A missing name or email becomes an empty text, but the team stays optional, so that
    // recordIntegration() can tell "not sent" from a value.
    storeToken(result->accessToken, textIn(parameters, QStringLiteral("user"), QStringLiteral("name")).value_or(QString()),
               textIn(parameters, QStringLiteral("user"), QStringLiteral("email")).value_or(QString()),
               textIn(parameters, QStringLiteral("team"), QStringLiteral("name")));
}

void LantaroPlatform::storeToken(const QString& token, const QString& name, const QString& email,
                                 const std::optional<QString>& teamName)
{
    setStatus(Status::savingToken);
    const auto php = m_setup.php ? m_setup.php() : std::nullopt;
    if (!php) return reportTokenFailure({LantaroErrorKind::missingPHPbinary, {}});
    QPointer<LantaroPlatform> self(this);
    const QString bin = m_setup.binFolder;
    // Each client run may block for up to about 70 seconds (10 to start, 60 to finish), so it must
    // not hold up the caller.
    QThreadPool::globalInstance()->start([self, php = *php, bin, token, name, email, teamName] {
        LantaroCli cli(php, bin);
        const auto stored = cli.setToken(token);
        if (stored) cli.loadConfiguration();   // refreshes the cache the share button reads
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, stored, token, name, email, teamName] {
            if (!self) return;
            if (!stored) return self->reportTokenFailure(stored.error());
            self->recordIntegration(token, name, email, teamName);
        }, Qt::QueuedConnection);
    });
}

void LantaroPlatform::recordIntegration(const QString& token, const QString& name, const QString& email,
                                        const std::optional<QString>& teamName)
{
    if (m_setup.integrations) {
        // Starts from the saved record, so signing in again updates it; a team that was not sent
        // keeps the saved organization name.
        Integration record = firstLantaro(*m_setup.integrations).value_or(newIntegration());
        record.name = name.isEmpty() ? QStringLiteral("Lantaro") : name;
        record.email = email;
        record.accessToken = token;
        if (teamName) record.organizationName = *teamName;
        m_setup.integrations->saveIntegration(record);
    }
    setStatus(Status::connected);
}

void LantaroPlatform::reportTokenFailure(const LantaroError& error)
{
    switch (error.kind) {
    case LantaroErrorKind::tokenSaveFailed: return setStatus(Status::error, error.payload);
    case LantaroErrorKind::missingPHPbinary:
        return setStatus(Status::error, QStringLiteral("No PHP 8.2 - 8.5 installation found for Lantaro."));
    default: return setStatus(Status::error, QStringLiteral("Failed to store the Lantaro token."));
    }
}

// An entry such as 'auth_token' => 'ab\'c' is matched as a whole and becomes 'auth_token' => '',
// since a backslash takes the next character with it.
QString LantaroPlatform::signedOut(const QString& configText)
{
    // A value may hold an escaped quote (\'): it ends at the first quote not escaped.
    static const QRegularExpression entry(QStringLiteral("'auth_token'\\s*=>\\s*'(?:[^'\\\\]|\\\\.)*'"));
    QString out = configText;
    out.replace(entry, QStringLiteral("'auth_token' => ''"));
    return out;
}

void LantaroPlatform::disconnect(const Integration& integration)
{
    if (m_setup.stopAllShares) m_setup.stopAllShares();
    QPointer<LantaroPlatform> self(this);
    const QString path = QDir(m_setup.home).filePath(QStringLiteral(".lantaro/config.php"));
    QThreadPool::globalInstance()->start([self, path, integration] {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(file.readAll());
            file.close();
            // A failed write leaves the client's file as it was; the account still goes.
            QSaveFile out(path);
            if (out.open(QIODevice::WriteOnly)) {
                // Narrowed to the owner before any text is written; commit() then puts the new
                // file in place of the old one in one step.
                out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                out.write(signedOut(text).toUtf8());
                out.commit();
            }
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, integration] {
            // Comes before the check on self, so the cache is cleared even when the platform is
            // gone.
            LantaroConfiguration::clearCache();
            if (!self) return;
            if (self->m_setup.integrations) self->m_setup.integrations->removeIntegration(integration);
            self->setStatus(Status::idle);
            emit self->disconnected();
        }, Qt::QueuedConnection);
    });
}

// Needs a configuration that carries the token itself. One from cached() has an empty token even
// when connected, and would remove the record.
void LantaroPlatform::syncIntegration(const LantaroConfiguration& configuration, IntegrationViewModel& integrations)
{
    const std::optional<Integration> existing = firstLantaro(integrations);
    if (configuration.token.isEmpty()) {
        if (existing) integrations.removeIntegration(*existing);
        return;
    }
    Integration record = existing.value_or(newIntegration());
    record.accessToken = configuration.token;
    // Fills only a missing name, so a team name from the sign-in stays; the plan "pro" gives "Pro
    // plan".
    if (!record.organizationName && !configuration.plan.isEmpty())
        record.organizationName = capitalizedWords(configuration.plan) + QStringLiteral(" plan");
    integrations.saveIntegration(record);
}

} // namespace zenk::tunnel
