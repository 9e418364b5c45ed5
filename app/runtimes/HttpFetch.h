#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace zenk {

// The outcome of one GET whose whole body is held in memory.
struct FetchResult {
    // Set for transport failures (refused, reset, time-out, a URL that may not be used).
    std::optional<QString> transportError;
    int httpStatus = 0;
    QByteArray body;

    // A complete 200 answer with a body.
    bool isCompleteOk() const { return !transportError && httpStatus == 200 && !body.isEmpty(); }
};

// One process-wide HTTP client for the runtime downloads and update checks. Lives on
// the main thread: start requests there; callbacks run there.
class HttpFetch {
public:
    static QNetworkAccessManager& network();

    // GET with the default cache policy and a 60-second transfer time-out. `progress`
    // receives the fraction completed (0…1) whenever it changes; `done` runs once.
    // `context` (optional) cancels the callbacks when it is destroyed. A URL refused by
    // RuntimeEndpoints::isAllowed() fails as a transport error without a request.
    static void get(const QUrl& url, std::function<void(const FetchResult&)> done,
                    std::function<void(double)> progress = {}, QObject* context = nullptr);

    // The body as UTF-8 text, or an error text for transport failures and bodies that
    // are not valid UTF-8. The HTTP status is not looked at.
    static void getText(const QUrl& url, std::function<void(std::optional<QString> text, QString error)> done,
                        QObject* context = nullptr);

    static QString sha256Hex(const QByteArray& bytes);

    // Writes the body of a download to `destination` as an executable (0755), atomically,
    // when the answer is a complete 200 and its body matches `expectedSha256` (when one is
    // published). Logs a transport error and a checksum mismatch; false whenever nothing
    // was written, with the reason in `reason` (when given) in words for the user: "the
    // download host could not be reached (Connection refused)", "the download host
    // answered HTTP 404", ...
    static bool saveVerifiedExecutable(const FetchResult& result, const QUrl& url, const QString& destination,
                                       const std::optional<QString>& expectedSha256, QString* reason = nullptr);
};

} // namespace zenk
