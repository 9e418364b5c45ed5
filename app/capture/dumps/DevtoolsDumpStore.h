#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zenk {

// The canonical form of a site path: trimmed, "~" expanded, symbolic links resolved
// component by component, no trailing "/". An empty path stays empty.
QString normalizedSitePath(const QString& path);
// The same, remembered for a second per text: the intake names the same few sites in
// every batch, and resolving links walks the file system each time.
QString recentNormalizedSitePath(const QString& path);

// The "dumps.status" message for studio browsers: capture on, the minimum query duration
// of the dump display in milliseconds (given in seconds) and whether earlier requests'
// dumps are kept.
QJsonObject makeDumpsStatusMessage(bool enabled, double minimumQueryDurationSeconds, bool preserveLogs);

// What the insights and the display read of a statement (an "executed_query" payload):
// the members of its "data" that are texts, its "time" when a number or a Boolean, its
// "bindings" as they are, and its "location".
struct KeptQueryFacts {
    QString sql;                          // empty when not a text
    std::optional<double> time;           // a number
    std::optional<bool> timeFlag;         // a Boolean: the display counts it as 0 or 1
    QString connection;                   // "connection_name"; empty when not a text
    std::optional<QString> shape, via, lazy;
    QJsonValue bindings = QJsonValue(QJsonValue::Undefined);   // undefined when missing
    std::optional<QString> location;      // the payload's own "location"
    bool operator==(const KeptQueryFacts&) const = default;

    // The same facts read from the payload as Qt's reader gives it.
    static KeptQueryFacts of(const QJsonObject& payload);
    // The statement time the display filters on (DumpPayloadInfo::queryTime).
    std::optional<double> displayTime() const;
};

// What the insights read of a dump (a "payload_type" "dump" payload): its "site_path",
// its "date" when a text and whether its "data"."dd" is true. Handed on for a dump kept
// as text instead of the whole object; a statement kept as text brings its own facts.
struct KeptDumpFacts {
    QString sitePath;              // as written, not normalised
    std::optional<QString> date;
    bool dd = false;
    bool dump = true;              // false: a page's "Request" table or a statement
    std::optional<KeptQueryFacts> query;   // set for a statement
    bool operator==(const KeptDumpFacts&) const = default;
};

// A stored dump kept as the UTF-8 text it was posted as, read into an object by Qt's
// reader the first time someone asks for it. Most dumps are never looked at: reading
// every one of them on intake cost the intake most of its time per post.
class DumpText {
public:
    // `utf8` opens on a member (`{"`) and is a JSON object Qt's reader accepts (see
    // DevtoolsDumpStore::readForIntake).
    explicit DumpText(QByteArray utf8) : m_text(std::move(utf8)) {}
    // The object the store would hold had it read the text on intake: Qt's reader on the
    // text with the "id" the store gave it. Built once; any thread.
    QJsonObject object() const;
    // Its "id", as the store gave it ("d" and its number).
    QString id() const;

private:
    friend class DevtoolsDumpStore;
    mutable QByteArray m_text;   // let go of once the object is built
    // Set by the store under its lock, before any other thread sees it; the "id" text is
    // made from it only when the object is (most texts are never read).
    quint64 m_sequence = 0;
    mutable std::once_flag m_built;
    mutable QJsonObject m_object;
};

// A bounded in-memory buffer of dumps per site, shared by the studio feed, the
// command-line dumps routes and the agents' context tool. Nothing is persisted.
class DevtoolsDumpStore {
public:
    static DevtoolsDumpStore& shared();
    DevtoolsDumpStore() = default;

    static constexpr int maxPerSite = 1000;

    // Stores one intake batch; per dump its normalised site path and the dump as
    // stored (with its "id"), or nothing when it had no usable "site_path".
    QList<std::optional<QPair<QString, QJsonObject>>> record(const QList<QJsonObject>& dumps, bool isWebRequest,
                                                             bool keepStudioFeed);
    // The same, giving each stored dump its "id" in `dumps` as well. A dump that only
    // the list holds is then changed where it is instead of being copied first.
    QList<std::optional<QPair<QString, QJsonObject>>> recordInPlace(QList<QJsonObject>& dumps, bool isWebRequest,
                                                                    bool keepStudioFeed);
    // Where a dump is filed: its normalised site path (empty: not stored) and request id.
    // Read apart from storing so that the intake can read it on the thread that parsed
    // the dump, leaving the store's ordered work to the store.
    struct Filing {
        QString sitePath;
        QString requestID;
        qsizetype idIndex = -1;   // where the dump holds its "id" already (see prepareFiling)
    };
    static Filing filingOf(const QJsonObject& dump);
    // filingOf, and for a dump the store will keep, its "id" member made in advance
    // (empty until the store numbers it): the store then only sets its value, the
    // cheaper change, on the one thread every dump goes through.
    static Filing prepareFiling(QJsonObject& dump);
    // A dump read from its UTF-8 text by Qt's reader (no object where that reader finds an
    // error or a value other than an object) with its filing prepared as prepareFiling
    // prepares it: the same object, the same "id" member.
    struct ParsedDump {
        std::optional<QJsonObject> object;
        Filing filing;
        // readForIntake only: a dump kept as its text instead of `object`, with what the
        // insights read of it.
        std::shared_ptr<DumpText> text;
        KeptDumpFacts facts;
    };
    struct IntakeMemo;
    // With a `memo` (see readForIntake), a site path the post named already is not
    // resolved again.
    static ParsedDump parseForFiling(const QByteArray& utf8, IntakeMemo* memo = nullptr);
    // parseForFiling, except that a dump the store will keep ("payload_type" "dump" and a
    // "site_path"; a "table" named "Request", or an "executed_query", with a "site_path")
    // is read only for its filing and what the insights need, and kept as its text, when
    // the text is one that Qt's reader surely accepts. The object its text gives later is the object
    // parseForFiling gives now, numbered as the store numbers it; `facts` then holds what
    // the insights read of it.
    // The payloads of a post mostly name the same site, request and second one after
    // another: with a `memo` kept over the post, those texts are read once and shared
    // by the payloads that repeat them (the site's resolved path too), rather than made
    // again for each.
    struct IntakeMemo {
        std::optional<std::string> rawSitePath, requestID, date;   // as the last payload wrote them
        QString rawSitePathText, sitePath, requestIDText, dateText;
        // A statement's text, connection, shape and place, which a page's loops repeat.
        std::optional<std::string> sql, connection, shape, location;
        QString sqlText, connectionText, shapeText, locationText;
    };
    static ParsedDump readForIntake(const QByteArray& utf8, IntakeMemo* memo = nullptr);
    // readForIntake without its quick scan of statements (readForIntake reads a statement
    // written in plain JSON in one pass for the members it needs): every text is read in
    // full. What readForIntake gives must equal what this gives.
    static ParsedDump readForIntakeInFull(const QByteArray& utf8, IntakeMemo* memo = nullptr);
    // Whether readForIntake reads `utf8` by that quick scan.
    static bool scansAsStatement(const QByteArray& utf8);
    // recordInPlace with each dump's filing read already (`filings` parallel to `dumps`).
    // With `retired`, the dumps that fall out of a full site buffer are moved there for
    // the caller to free rather than freed here.
    QList<std::optional<QPair<QString, QJsonObject>>> recordInPlace(QList<QJsonObject>& dumps, const QList<Filing>& filings,
                                                                    bool isWebRequest, bool keepStudioFeed,
                                                                    QList<QJsonObject>* retired = nullptr);
    // A dump as the store holds it: an object, or a text read into one when asked for.
    struct StoredDump {
        QJsonObject object;
        std::shared_ptr<DumpText> text;
        QJsonObject value() const { return text ? text->object() : object; }
    };
    // One dump of an intake batch: its object (numbered in place, as recordInPlace does)
    // or its text, and its filing.
    struct IntakeDump {
        QJsonObject object;
        std::shared_ptr<DumpText> text;
        Filing filing;
    };
    struct Recorded {
        QString sitePath;
        quint64 sequence = 0;
    };
    // Stores one intake batch in order; per dump where it was filed, or nothing when it
    // had no usable "site_path". With `retired`, as recordInPlace.
    QList<std::optional<Recorded>> recordIntake(QList<IntakeDump>& dumps, bool isWebRequest, bool keepStudioFeed,
                                               QList<StoredDump>* retired = nullptr);
    QList<QJsonObject> entries(const QString& sitePath) const;
    QList<QJsonObject> studioEntries(const QString& sitePath) const;
    QList<QJsonObject> allEntries() const;
    // How many dumps the store holds, without reading any kept as text.
    qsizetype entryCount() const;
    void clear(const QString& sitePath);
    void clearAll();
    void resetStudioFeed(const QString& sitePath);

    quint64 sequence() const;
    // Adds one to the shared sequence and returns it: request summaries take their
    // numbers from the same counter as the dumps, so one cursor orders both.
    quint64 reserveSequence();
    QStringList sitePaths() const;   // sorted ascending

private:
    // The site's stored dumps, oldest first; with `sinceStudioStart` only those of the
    // studio feed (since the last new web request or resetStudioFeed).
    QList<QJsonObject> collect(const QString& sitePath, bool sinceStudioStart) const;
    struct Entry {
        quint64 sequence = 0;
        StoredDump dump;
    };
    struct SiteBuffer {
        QString lastRequestID;
        // Oldest first; a full buffer drops one at the front for each one added, which
        // a list would pay for by moving all of them now and then.
        std::deque<Entry> entries;
        quint64 studioStart = 0;
    };

    // Files one dump (an object numbered in place, or a text given its "id").
    // `last`: the buffer the batch's previous dump went to, and its site path.
    struct LastBuffer {
        QString sitePath;
        SiteBuffer* buffer = nullptr;
    };
    std::optional<Recorded> append(IntakeDump& dump, QList<StoredDump>* retired, bool isWebRequest, bool keepStudioFeed,
                                   LastBuffer* last = nullptr);
    std::optional<Recorded> appendTo(SiteBuffer& buffer, IntakeDump& dump, quint64 seq,
                                     QList<StoredDump>* retired, bool isWebRequest, bool keepStudioFeed);
    mutable std::mutex m_lock;
    QHash<QString, SiteBuffer> m_buffers;
    // Taken under m_lock when a dump is filed, so that whoever holds the lock sees every
    // number below the counter filed; reserveSequence() takes its numbers without the
    // lock: the insights close a summary per request, and waiting on a lock the intake
    // holds for a page's dumps made both threads sleep and wake on most requests.
    std::atomic<quint64> m_sequence{0};
};

} // namespace zenk
