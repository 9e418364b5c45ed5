#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace zenk {

// One parameter the update check sends along (key, value, and their display forms).
struct FeedParameter {
    QString key;
    QString value;
    QString displayKey;
    QString displayValue;
    bool operator==(const FeedParameter&) const = default;
};

// The application's update check: a small JSON feed ({"version": "1.7.0", "url": ...})
// fetched from a configurable address with the device, version and build as query
// parameters. It only tells the user that a newer version exists; nothing is ever
// downloaded or installed.
class Updater : public QObject {
    Q_OBJECT
public:
    struct Result {
        enum class Kind { upToDate, updateAvailable, failed, notConfigured };
        Kind kind = Kind::failed;
        QString version;   // the feed's version
        QString url;       // where to read about it
        QString error;
    };

    Updater(QString version, QString build, QObject* parent = nullptr);

    // "device_id" in the preferences, created once as a new random UUID.
    static QString deviceId();
    QList<FeedParameter> feedParameters() const;
    // "update_feed_url" in the preferences or ZENK_UPDATE_FEED_URL; must be HTTPS (plain
    // HTTP only to a loopback address). None when unset or not allowed.
    static std::optional<QUrl> feedUrl();
    // -1, 0 or 1 comparing dotted version numbers ("1.10" > "1.9").
    static int compareVersions(const QString& a, const QString& b);
    static Result evaluateFeed(const QByteArray& body, const QString& currentVersion);

    // Whether the update check may run by itself ("automatically_checks_for_updates" in
    // the preferences, on when absent); the General pane's switch.
    static bool automaticallyChecksForUpdates();
    static void setAutomaticallyChecksForUpdates(bool enabled);

    // Fetches the feed; `done` (and the finished signal) get the result on the main thread.
    void checkForUpdates(std::function<void(const Result&)> done = {});

signals:
    void checkFinished(const zenk::Updater::Result& result);

private:
    QString m_version;
    QString m_build;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace zenk
