/*
 * Downloads over HTTP through one shared network manager and hands the whole answer to a callback.
 * get() does the transfer and sorts the outcome into a transport error or a status with a body;
 * getText() builds on it and decodes the body. saveVerifiedExecutable() takes such a finished
 * result, checks it and writes it to disk, so it belongs after get() has called back.
 */
#include "runtimes/HttpFetch.h"

#include "runtimes/RuntimeEndpoints.h"

#include "platform/Log.h"
#include "platform/SaveFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

namespace zenk {

QNetworkAccessManager& HttpFetch::network()
{
    // Built on first use and kept for the life of the process. It is moved to the application's
    // thread in case the first call comes from another one; without an application object it stays
    // where it was made.
    static QNetworkAccessManager* manager = [] {
        auto* m = new QNetworkAccessManager();
        if (QCoreApplication::instance())
            m->moveToThread(QCoreApplication::instance()->thread());
        return m;
    }();
    return *manager;
}

void HttpFetch::get(const QUrl& url, std::function<void(const FetchResult&)> done, std::function<void(double)> progress,
                    QObject* context)
{
    QPointer<QObject> guard(context);
    // Tells a call made without a context from one whose context has been destroyed: the guard is
    // null in both cases.
    const bool hasContext = context != nullptr;
    auto finish = [done, guard, hasContext](const FetchResult& result) {
        if (hasContext && !guard)
            return;
        if (done)
            done(result);
    };
    if (!RuntimeEndpoints::isAllowed(url)) {
        FetchResult refused;
        refused.transportError = QStringLiteral("refusing to download from %1: only https (or http on loopback) is used")
                                     .arg(url.toString());
        // Deferred by a zero timer, so that a refusal reaches the callback after get() has
        // returned, as a real answer does.
        QTimer::singleShot(0, &network(), [finish, refused] { finish(refused); });
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Aborts when no bytes move for 60 seconds; a slow download that keeps receiving is not cut
    // off.
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network().get(request);

    // Starts below any real fraction, so the first report goes out even at 0. With 512 of 2048
    // bytes received the fraction is 0.25, and a repeat of that value is dropped.
    auto lastFraction = std::make_shared<double>(-1);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [progress, lastFraction, guard, hasContext](qint64 received, qint64 total) {
                         // The total is -1 when the server announces no length, and no fraction
                         // can be formed then.
                         if (!progress || (hasContext && !guard) || total <= 0)
                             return;
                         const double fraction = double(received) / double(total);
                         if (fraction == *lastFraction)
                             return;
                         *lastFraction = fraction;
                         progress(fraction);
                     });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finish] {
        FetchResult result;
        // Stays 0 when no HTTP answer came, which the test below uses to tell a failed connection
        // from an error status such as 404.
        result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const auto error = reply->error();
        // An HTTP error status is an answer, not a transport failure: the status decides.
        // Any other error (also a connection cut in the middle of a 200 body) is one.
        if (error == QNetworkReply::NoError || (result.httpStatus != 0 && result.httpStatus != 200))
            result.body = reply->readAll();
        else
            result.transportError = reply->errorString();
        // Deleted later because this runs inside a signal of the reply itself.
        reply->deleteLater();
        finish(result);
    });
}

void HttpFetch::getText(const QUrl& url, std::function<void(std::optional<QString>, QString)> done, QObject* context)
{
    get(
        url,
        [done](const FetchResult& result) {
            if (result.transportError) {
                done(std::nullopt, *result.transportError);
                return;
            }
            // Stateless makes a character cut off at the end of the body an error instead of
            // holding it back for more input.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // The QString type forces the conversion here: decode() returns a lazy object, and
            // hasError() means something only once the bytes have been decoded.
            const QString text = decoder.decode(result.body);
            if (decoder.hasError()) {
                done(std::nullopt, QStringLiteral("bad server response: the answer is not UTF-8 text"));
                return;
            }
            done(text, {});
        },
        {}, context);
}

QString HttpFetch::sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool HttpFetch::saveVerifiedExecutable(const FetchResult& result, const QUrl& url, const QString& destination,
                                       const std::optional<QString>& expectedSha256, QString* reason)
{
    auto failed = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (result.transportError) {
        logLine(QStringLiteral("Request error: ") + *result.transportError);
        return failed(QStringLiteral("the download host could not be reached (%1)").arg(*result.transportError));
    }
    if (result.httpStatus != 200)
        return failed(QStringLiteral("the download host answered HTTP %1").arg(result.httpStatus));
    if (result.body.isEmpty())
        return failed(QStringLiteral("the download host sent an empty file"));
    // Compared before anything is written, so a mismatch leaves the destination as it was.
    // sha256Hex() gives lower-case digits, while the expected ones may be upper-case.
    if (expectedSha256 && sha256Hex(result.body).compare(*expectedSha256, Qt::CaseInsensitive) != 0) {
        logLine(QStringLiteral("Checksum mismatch for %1: the download is not the published build").arg(url.toString()));
        return failed(QStringLiteral("the download is not the published build"));
    }
    constexpr QFileDevice::Permissions executableMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                        | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                        | QFileDevice::ExeOther;  // 0755
    if (auto saved = saveToFile(destination, result.body, executableMode); !saved)
        return failed(QStringLiteral("the file could not be written (%1)").arg(saved.error()));
    return true;
}

} // namespace zenk
