#pragma once

#include <QByteArray>
#include <QList>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace zenk {

// Readers of one JSON value; each gives a value only for the exact JSON type.
std::optional<bool> jsonBoolValue(const QJsonValue& value);
std::optional<qint64> jsonIntValue(const QJsonValue& value);
std::optional<double> jsonDoubleValue(const QJsonValue& value);

// The description of the request, job or command that produced a batch.
struct DumpRequestEnvelope {
    struct Route {
        std::optional<QString> uri, name, action;
        bool operator==(const Route&) const = default;
    };
    struct JobException {
        std::optional<QString> className, message;
        bool operator==(const JobException&) const = default;
    };
    struct Job {
        std::optional<QString> className, uuid, connection, queue;
        std::optional<qint64> attempt;
        std::optional<QString> status;
        std::optional<JobException> exception;
        bool operator==(const Job&) const = default;
    };

    std::optional<QString> sapi, kind;
    std::optional<bool> final;
    std::optional<qint64> chunk, pid;
    std::optional<QString> sitePath, method, uri, host;
    std::optional<qint64> status;
    std::optional<double> durationMs, handledMs;
    std::optional<Route> route;
    std::optional<qint64> memoryPeak, memoryLimit;
    std::optional<bool> xdebug;
    std::optional<Job> job;
    std::optional<QString> command;

    static DumpRequestEnvelope fromJsonObject(const QJsonObject& object);
    bool operator==(const DumpRequestEnvelope&) const = default;
};

// The SAPI names that count as web requests.
bool isWebSapi(const QString& sapi);

// The body of POST "/payloads".
struct DumpPayloadBatch {
    enum class DecodeError { invalidJSON, invalidPayloads, unsupportedVersion };

    int version = 1;
    QString requestID;
    QStringList payloads;
    std::optional<DumpRequestEnvelope> request;

    static std::expected<DumpPayloadBatch, DecodeError> decode(const QByteArray& body);
    // Qt's reader: the reference for what a body means. decode reads with a faster reader
    // and hands it every body that reader does not take (invalid JSON, integers beyond
    // 64 bits, ...), so those are answered exactly as this reader answers them.
    static std::expected<DumpPayloadBatch, DecodeError> decodeWithQt(const QByteArray& body);
    static QString message(DecodeError error);
    bool operator==(const DumpPayloadBatch&) const = default;
};

// The same batch with each payload kept as the UTF-8 text of its JSON string: the intake
// parses that text, so it need not become a QString and back on the way.
struct DumpPayloadBatchUtf8 {
    int version = 1;
    QString requestID;
    QList<QByteArray> payloads;
    std::optional<DumpRequestEnvelope> request;

    // Reads exactly as DumpPayloadBatch::decode: same errors, same payloads.
    static std::expected<DumpPayloadBatchUtf8, DumpPayloadBatch::DecodeError> decode(const QByteArray& body);
    // A JSON array of batches, as a PHP worker joins the posts of the pages it served
    // meanwhile: each element read as decode reads a body. The first element that is not
    // a batch refuses the whole list with that element's error (not an object:
    // invalidJSON), so nothing of a refused list is taken.
    static std::expected<QList<DumpPayloadBatchUtf8>, DumpPayloadBatch::DecodeError> decodeList(const QByteArray& body);

    // The body of POST "/payload-records", the route of Zenk's own extension: records of
    // a letter, the length of what follows in decimal, ':' and that many bytes. "B" opens
    // a batch with its request id, "P" is one payload's JSON text, "E" the batch's
    // envelope (a JSON object, at most one per batch); any number of batches follow each
    // other. A payload's text is kept as it came, unread: the intake then takes it as it
    // takes a payload of "/payloads". Batches that ended before a malformed record are
    // given with the error; the one it lies in and all after it are not.
    struct RecordsError {
        qsizetype offset = 0;   // where the malformed record starts
        QString reason;
    };
    struct Records {
        QList<DumpPayloadBatchUtf8> batches;
        std::optional<RecordsError> error;
    };
    static Records decodeRecords(const QByteArray& body);
};

// Whether a batch comes from a page load: no envelope, kind "web", or (without a
// kind) a web server's SAPI.
bool isWebRequest(const std::optional<DumpRequestEnvelope>& envelope);

} // namespace zenk
