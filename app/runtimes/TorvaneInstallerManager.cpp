/*
 * Downloads the Torvane installer into the bin folder, records which build is installed and asks
 * whether a newer one exists. A download is a chain of callbacks: fetch the release information
 * for its checksum, fetch and save the file, fetch the information again to record the build, then
 * check for updates. m_internalVersion ties the steps together, since every information request
 * carries it. The setters emit their signals only when a value really changes.
 */
#include "runtimes/TorvaneInstallerManager.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "runtimes/HttpFetch.h"
#include "runtimes/PhpVersionActions.h"
#include "runtimes/RuntimeEndpoints.h"
#include "platform/Log.h"

#include <QRegularExpression>


namespace zenk {

namespace {

const QString versionKey = QStringLiteral("installed_resource_torvane");
const QString buildKey = QStringLiteral("installed_resource_internal_torvane");

// An optional sign, then digits only.
std::optional<qint64> parseBuild(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Text of the right form can still exceed 64 bits, and then there is no build. "+12" gives 12,
    // while "1.2" and an empty text are already refused by the pattern.
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

TorvaneInstallerManager& TorvaneInstallerManager::shared()
{
    static TorvaneInstallerManager* instance = new TorvaneInstallerManager();
    return *instance;
}

TorvaneInstallerManager::TorvaneInstallerManager()
{
    reloadSettings();
}

void TorvaneInstallerManager::reloadSettings()
{
    const auto stored = parseBuild(UserDefaults::value(buildKey).toString().trimmed());
    // A missing, malformed or zero entry becomes 1, so an installation with nothing recorded asks
    // as build 1; a stored "42" gives 42.
    m_internalVersion = (!stored || *stored == 0 || *stored == 1) ? 1 : *stored;
}

void TorvaneInstallerManager::setDownloading(bool value)
{
    if (m_downloading == value)
        return;
    // Here and in the setters below, the field changes before the signal goes out, so a slot that
    // reads it back sees the new value.
    m_downloading = value;
    emit downloadingChanged(value);
}

void TorvaneInstallerManager::setDownloadProgress(double value)
{
    if (m_downloadProgress == value)
        return;
    m_downloadProgress = value;
    emit downloadProgressChanged(value);
}

void TorvaneInstallerManager::setUpdateAvailable(bool value)
{
    if (m_updateAvailable == value)
        return;
    m_updateAvailable = value;
    emit updateAvailableChanged(value);
}

void TorvaneInstallerManager::setCheckState(CheckState state)
{
    if (m_checkState == state)
        return;
    m_checkState = state;
    emit checkStateChanged();
}

void TorvaneInstallerManager::setFailure(const QString& value)
{
    if (m_failure == value)
        return;
    m_failure = value;
    emit failureChanged();
}

void TorvaneInstallerManager::fetchResourceInfo(std::function<void(std::optional<QString>, QString)> done)
{
    // The build number is read at the time of the call, so a changed m_internalVersion must be set
    // before the request is made.
    HttpFetch::getText(RuntimeEndpoints::torvaneInfoUrl(m_internalVersion), std::move(done), this);
}

void TorvaneInstallerManager::checkForUpdates(std::function<void(bool)> done)
{
    setCheckState(CheckState::checking);
    fetchResourceInfo([this, done](std::optional<QString> text, QString error) {
        // Shared by the three ways a check can fail: no text, an answer that does not parse, and
        // no usable flag. It withdraws an earlier offer, and `done` gets false just as for "no
        // update"; only the check state tells the two apart.
        auto failed = [this, done](const QString& message) {
            logLine(message);
            setUpdateAvailable(false);
            setCheckState(CheckState::failed);
            if (done)
                done(false);
        };
        if (!text) {
            failed(error);
            return;
        }
        QString parseError;
        const auto answer = PhpVersionActions::parseAnswer(*text, &parseError);
        if (!answer) {
            failed(parseError);
            return;
        }
        const QJsonValue flag = answer->value(QStringLiteral("updateAvailable"));
        // A missing key and values such as "true" or 1 are not booleans, so they count as a failed
        // check and not as an answer.
        if (!flag.isBool()) {
            failed(QStringLiteral("The installer information holds no \"updateAvailable\" flag"));
            return;
        }
        // Set before the state, so a slot on checkStateChanged() already finds the flag that
        // belongs to this answer.
        setUpdateAvailable(flag.toBool());
        setCheckState(CheckState::answered);
        if (done)
            done(flag.toBool());
    });
}

void TorvaneInstallerManager::download(std::function<void(bool)> completion)
{
    const QString destination = Paths::binPath() + QStringLiteral("torvane");
    // Clears the message of an earlier attempt before this one starts.
    setFailure({});
    // The API publishes the checksum of the build it offers; without an answer (or
    // without the field) the download is taken as the host serves it.
    fetchResourceInfo([this, destination, completion](std::optional<QString> text, QString) {
        std::optional<QString> expected;
        if (text) {
            if (const auto answer = PhpVersionActions::parseAnswer(*text)) {
                const QJsonValue sum = answer->value(QStringLiteral("sha256"));
                // An empty checksum is treated like a missing one, so no comparison with an empty
                // text is asked for.
                if (sum.isString() && !sum.toString().isEmpty())
                    expected = sum.toString();
            }
        }
        downloadFile(
            RuntimeEndpoints::torvaneDownloadUrl(), destination,
            [this, completion](bool ok) {
                if (!ok) {
                    logLine(QStringLiteral("Failed to download Torvane installer"));
                    // saveVerifiedExecutable() was given m_downloadFailure to report into before
                    // this callback runs, so the reason is read here and not captured earlier.
                    setFailure(QStringLiteral("Zenk couldn't download the Torvane Installer: %1.").arg(m_downloadFailure));
                    if (completion)
                        completion(false);
                    return;
                }
                logLine(QStringLiteral("Successfully downloaded Torvane installer"));
                // The file is already in place, but the caller still waits: `completion` gets true
                // only once the new build is recorded, and false if the release information cannot
                // be used.
                refreshInstalledInfo(completion);
            },
            {}, expected);
    });
}

void TorvaneInstallerManager::downloadFile(const QUrl& from, const QString& destination,
                                           std::function<void(bool)> completion, std::function<void(double)> progress,
                                           const std::optional<QString>& expectedSha256)
{
    setDownloading(true);
    // Puts back the value an earlier download left, before the first progress report arrives.
    setDownloadProgress(0);
    HttpFetch::get(
        from,
        [this, destination, completion, expectedSha256, from](const FetchResult& result) {
            auto fail = [this, completion] {
                setDownloading(false);
                // Called without a test, unlike the optional `progress`, so every caller has to
                // pass a `completion`; download() does.
                completion(false);
            };
            if (!HttpFetch::saveVerifiedExecutable(result, from, destination, expectedSha256, &m_downloadFailure)) {
                fail();
                return;
            }
            // The flag drops before `completion` runs, so the code called there sees the download
            // as ended.
            setDownloading(false);
            completion(true);
        },
        [this, progress](double fraction) {
            if (progress)
                progress(fraction);
            setDownloadProgress(fraction);
        },
        this);
}

void TorvaneInstallerManager::refreshInstalledInfo(std::function<void(bool)> completion)
{
    // This request still carries the old build number, because m_internalVersion changes only
    // after a usable answer.
    fetchResourceInfo([this, completion](std::optional<QString> text, QString) {
        auto answer = text ? PhpVersionActions::parseAnswer(*text) : std::nullopt;
        const QJsonValue release = answer ? answer->value(QStringLiteral("version")) : QJsonValue();
        const QJsonValue buildText = answer ? answer->value(QStringLiteral("internalVersion")) : QJsonValue();
        const auto build = buildText.isString() ? parseBuild(buildText.toString()) : std::nullopt;
        // Both fields must be usable before anything is stored, so half an answer leaves the
        // recorded version and build as they were. internalVersion has to be a JSON string: "42"
        // is accepted, the number 42 is not.
        if (!release.isString() || !build) {
            if (completion)
                completion(false);
            return;
        }
        // Must come before checkForUpdates(), which puts it into its request: going from 41 to 42,
        // the check would otherwise still ask about 41.
        m_internalVersion = *build;
        UserDefaults::setValue(versionKey, release.toString());
        // The text is stored as received; reloadSettings() trims and parses it when it is read
        // back.
        UserDefaults::setValue(buildKey, buildText.toString());
        // The result of the check is ignored on purpose of the report: `completion` tells that the
        // build was recorded, which stays true even when this check fails.
        checkForUpdates([completion](bool) {
            if (completion)
                completion(true);
        });
    });
}

} // namespace zenk
