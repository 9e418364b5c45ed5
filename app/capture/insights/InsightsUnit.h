#pragma once

#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/insights/InsightsKinds.h"
#include "capture/insights/StatementShapes.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVarLengthArray>

#include <optional>

namespace zenk {

struct InsightsUnitSummary;
struct InsightsConfig;
using ViewSourceLookup = std::function<std::optional<QString>(const QString& file)>;

// Everything one request, queue job or command reported while it ran: its envelopes
// and its payloads, folded into counters and query and log groups. Owned by the store
// (under its lock) from the first batch until the close turns it into a summary.
class InsightsUnit {
public:
    // How a request ended, as one envelope told it.
    struct Outcome {
        std::optional<qint64> status;
        std::optional<double> durationMs, handledMs;
        std::optional<DumpRequestEnvelope::Route> route;
        std::optional<qint64> memoryPeak, memoryLimit;
        std::optional<bool> xdebug;
        static Outcome of(const DumpRequestEnvelope& envelope);
        bool operator==(const Outcome&) const = default;
    };

    // One statement (connection, shape, location) and every run of it.
    struct StatementGroup {
        quint64 key = 0;
        QString connection;
        QueryShapeInfo shape;
        QString location;
        std::optional<QString> via, lazy;
        qint64 count = 0;
        double time = 0;
        QList<double> times;
        QSet<quint64> literals;
        QString firstSQL;
        QJsonValue firstBindings = QJsonValue(QJsonValue::Undefined);
        double restMaxTime = -1;
        QString restMaxSQL;
        QJsonValue restMaxBindings = QJsonValue(QJsonValue::Undefined);
        bool startsConnection = false;
    };

    // One statement with one set of values, from wherever it ran.
    struct LiteralGroup {
        quint64 key = 0;
        QString connection;
        QueryShapeInfo shape;
        std::optional<QString> via, lazy;
        qint64 count = 0;
        double time = 0;
        // Location key, count. Most statements with one set of values run from one place:
        // that one is held without a block of its own.
        QVarLengthArray<QPair<QString, qint64>, 1> places;
        std::optional<QString> exampleSQL;
        QJsonValue exampleBindings = QJsonValue(QJsonValue::Undefined);
    };

    // Error-level log entries of one message shape from one place.
    struct LogGroup {
        QString level;
        QString messageFingerprint;
        QString location;
        QString firstMessage;
        std::optional<QString> exceptionClass;
        qint64 count = 1;
    };

    struct FailedJobPayload {
        std::optional<QString> job, exception;
    };

    static constexpr int maxStatementGroups = 2000;
    static constexpr int maxRememberedLocations = 256;
    static constexpr int maxLiteralsPerStatement = 10000;
    static constexpr int maxLiteralGroups = 5000;
    static constexpr int maxLogGroups = 200;
    static constexpr qint64 smallBatchPayloads = 500;
    static constexpr qint64 smallBatchBytes = 4194304;

    InsightsUnit(QString site, QString rawSitePath, QString requestID, qint64 order, qint64 at);

    // Updates the unit from one batch's envelope; true when the request is complete.
    // Takes the envelope's strings over where the unit keeps them.
    bool absorbEnvelope(std::optional<DumpRequestEnvelope> envelope, qint64 count, qint64 bytes, qint64 at);
    void ingestPayload(const QJsonObject& payload, std::optional<qint64> sequence);
    // The same for a dump given by what the insights read of it.
    void ingestKeptDump(const KeptDumpFacts& dump, std::optional<qint64> sequence);
    bool hasAllChunks(qint64 through) const;

    InsightsKind effectiveKind() const { return effectiveInsightsKind(kind, sapi, command); }
    const Outcome& outcome() const { return finalOutcome ? *finalOutcome : lastOutcome; }
    QString label() const;
    QString routePath() const;
    QString routeKey() const;
    bool isToolingRequest() const;

    void recordQuery(const KeptQueryFacts& query);
    void recordLog(const QJsonObject& data, const std::optional<QString>& location);
    QueryShapeInfo queryShape(const QString& sql, const std::optional<QString>& shape);
    // The place's key: relative to the site, "/" separators, ":line" kept. A page's
    // statements come from a few places over and over: each is worked out once per unit.
    QString locationKey(const std::optional<QString>& location);

    // The summary with its findings (see InsightsFindings.cpp); reads the unit only.
    InsightsUnitSummary summarize(InsightsUnitState state, const InsightsConfig& config, bool coldStart,
                                  const ViewSourceLookup& viewSource) const;

    // Fields, as the store and the summary read them.
    QString site;
    QString rawSitePath;
    QString requestID;
    qint64 order = 0;
    qint64 at = 0;
    qint64 lastBatchAt = 0;
    std::optional<QString> sapi, sitePath, method, uri, host;
    std::optional<qint64> pid;
    std::optional<QString> kind, command;
    std::optional<DumpRequestEnvelope::Job> job;
    Outcome lastOutcome;
    std::optional<Outcome> finalOutcome;
    bool finalSupport = false;
    QSet<qint64> chunks;
    std::optional<qint64> finalAt;
    std::optional<qint64> finalChunk;
    qint64 batches = 0;
    qint64 payloadCount = 0;
    std::optional<qint64> firstSeq, lastSeq;
    std::optional<QString> date;
    bool truncated = false;
    qint64 queryCount = 0;
    double queryTime = 0;
    QHash<QString, QString> locationKeys;
    // The last statement's connection, text, shape key and place, and what recordQuery
    // worked out of them: a prepared statement run again repeats all four.
    struct LastStatement {
        QString connection, sql;
        std::optional<QString> shapeText, location;
        QueryShapeInfo shape;
        bool counted = false;   // a verb and a table the insights count
        std::optional<std::pair<QString, quint64>> placeAndKey;   // its place's key, its group's key
        std::optional<quint64> textFolded;   // connection and text folded, as its literal key begins
    };
    std::optional<LastStatement> lastStatement;
    QHash<QString, QueryShapeInfo> shapes;
    QHash<quint64, QueryShapeInfo> unshaped;
    QHash<QString, qint64> firstQueryOfConnection;
    QHash<quint64, StatementGroup> statementGroups;
    QList<quint64> statementOrder;
    QHash<quint64, LiteralGroup> literalGroups;
    QList<quint64> literalOrder;
    QHash<QString, LogGroup> logGroups;
    QList<QString> logOrder;
    qint64 dumpCount = 0;
    bool sawDD = false;
    qint64 responseCount = 0;
    double responseTime = 0;
    std::optional<FailedJobPayload> failedJobPayload;

private:
    void recordTable(const QJsonObject& data, const std::optional<QString>& name);
};

// The grouping keys, as the studio's dump tool recomputes them from captured queries.
quint64 insightsStatementKey(const QString& connection, const QString& shapeFingerprint, const QString& locationKey);
// Nothing when the bindings cannot be folded (the caller then uses a per-query key).
std::optional<quint64> insightsLiteralKey(const QString& connection, const QString& sql, const QJsonValue& bindings);
// What every literal key of the statement begins with: its connection and text folded.
quint64 insightsLiteralPrefix(const QString& connection, const QString& sql);

} // namespace zenk
