/*
 * Classifies units, converts the insights enums to text, ranks severities and finding kinds for
 * sorting, and folds text into 64-bit FNV-1a hashes. The hash functions hold no state of their
 * own: the caller owns the running value, passes it by reference through the appends and formats
 * it with fnv1aHex at the end. Because each byte depends on the state before it, the same fields
 * must be appended in the same order to give the same key.
 */
#include "capture/insights/InsightsKinds.h"

#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/insights/InsightsValues.h"

#include <QSet>
#include <QStringList>

namespace zenk {

QString insightsKindRawValue(InsightsKind kind)
{
    // Has no default case, so a compiler can warn about an enumerator left out; the return after
    // it covers values outside the enum.
    switch (kind) {
    case InsightsKind::web: return QStringLiteral("web");
    case InsightsKind::job: return QStringLiteral("job");
    case InsightsKind::command: return QStringLiteral("command");
    case InsightsKind::commandSkip: return QStringLiteral("command-skip");
    case InsightsKind::worker: return QStringLiteral("worker");
    case InsightsKind::test: return QStringLiteral("test");
    case InsightsKind::cli: return QStringLiteral("cli");
    case InsightsKind::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

// Searches by calling insightsKindRawValue, so both directions share one set of spellings. A new
// enumerator must also be added to this list, or its text will not be read back.
std::optional<InsightsKind> insightsKindFromRawValue(const QString& text)
{
    for (auto k : {InsightsKind::web, InsightsKind::job, InsightsKind::command, InsightsKind::commandSkip,
                   InsightsKind::worker, InsightsKind::test, InsightsKind::cli, InsightsKind::unknown}) {
        if (insightsKindRawValue(k) == text) return k;
    }
    return std::nullopt;
}

// Not reversible: reading "command" back with insightsKindFromRawValue gives command, even if the
// unit was commandSkip.
QString insightsKindReportName(InsightsKind kind)
{
    return kind == InsightsKind::commandSkip ? QStringLiteral("command") : insightsKindRawValue(kind);
}

bool isSkippedCommand(const QString& command)
{
    static const QSet<QString> skipped = {
        QStringLiteral("migrate"),     QStringLiteral("db:seed"), QStringLiteral("db:wipe"),
        QStringLiteral("schema:dump"), QStringLiteral("yerrow"),  QStringLiteral("test"),
        QStringLiteral("queue:work"),  QStringLiteral("queue:listen"), QStringLiteral("halvard"),
    };
    // The prefixes include the colon, so "migrate:fresh" is skipped but "migrated" is not. The
    // other names must match in full.
    return skipped.contains(command) || command.startsWith(QLatin1String("migrate:"))
           || command.startsWith(QLatin1String("halvard:"));
}

InsightsKind effectiveInsightsKind(const std::optional<QString>& kind, const std::optional<QString>& sapi,
                                   const std::optional<QString>& command)
{
    // A reported kind settles the matter: one not recognised here returns unknown without a look
    // at the SAPI.
    if (kind) {
        if (*kind == QLatin1String("web")) return InsightsKind::web;
        if (*kind == QLatin1String("job")) return InsightsKind::job;
        // A command without a name is not in the skip set and has no skipped prefix, so it counts
        // as an ordinary command.
        if (*kind == QLatin1String("command"))
            return isSkippedCommand(command.value_or(QString())) ? InsightsKind::commandSkip : InsightsKind::command;
        if (*kind == QLatin1String("worker")) return InsightsKind::worker;
        if (*kind == QLatin1String("test")) return InsightsKind::test;
        return InsightsKind::unknown;
    }
    if (!sapi) return InsightsKind::unknown;
    if (isWebSapi(*sapi)) return InsightsKind::web;
    if (*sapi == QLatin1String("cli") || *sapi == QLatin1String("phpdbg")) return InsightsKind::cli;
    return InsightsKind::unknown;
}

QString insightsUnitStateRawValue(InsightsUnitState state)
{
    switch (state) {
    case InsightsUnitState::complete: return QStringLiteral("complete");
    case InsightsUnitState::partial: return QStringLiteral("partial");
    case InsightsUnitState::incomplete: return QStringLiteral("incomplete");
    }
    return QStringLiteral("complete");
}

QString insightsLocationClassRawValue(InsightsLocationClass c)
{
    switch (c) {
    case InsightsLocationClass::app: return QStringLiteral("app");
    case InsightsLocationClass::vendor: return QStringLiteral("vendor");
    case InsightsLocationClass::entry: return QStringLiteral("entry");
    case InsightsLocationClass::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

int severityRank(const QString& severity)
{
    if (severity == QLatin1String("error")) return 0;
    if (severity == QLatin1String("warning")) return 1;
    if (severity == QLatin1String("info")) return 2;
    return 3;
}

int findingKindRank(const QString& kind)
{
    static const QStringList order = {QStringLiteral("error"), QStringLiteral("slow_request"), QStringLiteral("n_plus_one"),
                                      QStringLiteral("duplicate_query"), QStringLiteral("slow_query")};
    // The position in the list is the rank, and indexOf gives -1 for a kind not listed. The 5
    // equals the list's length, so it must grow with the list to keep unlisted kinds last.
    const qsizetype i = order.indexOf(kind);
    return i < 0 ? 5 : int(i);
}

void fnv1aAppendBytes(const QByteArray& bytes, quint64& state)
{
    // The cast matters where char is signed: a byte such as 0xE9 would otherwise be sign-extended
    // and flip the upper bits of the state. The multiplication wraps modulo 2^64, as the hash
    // expects.
    for (const char c : bytes) state = (state ^ static_cast<unsigned char>(c)) * fnv1aPrime;
}

void fnv1aAppend(const QString& text, quint64& state)
{
    // ASCII, nearly every text folded, is its own UTF-8: folded without a conversion. The
    // rest is converted from its first other character, where a code point begins.
    const char16_t* const data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] >= 0x80) {
            fnv1aAppendBytes(QStringView(data + i, size - i).toUtf8(), state);
            return;
        }
        state = (state ^ static_cast<unsigned char>(data[i])) * fnv1aPrime;
    }
}

QString fnv1aHex(quint64 state)
{
    // Sixteen lowercase digits written in place, as arg(state, 16, 16, '0') gives them:
    // every finding of every closed unit gets one.
    static constexpr char digits[] = "0123456789abcdef";
    // The buffer starts uninitialized, so the loop must write all sixteen places; it does not stop
    // early when the state reaches zero.
    QString text(16, Qt::Uninitialized);
    QChar* out = text.data();
    for (int i = 15; i >= 0; --i) {
        // Fills from the right, lowest four bits first: 0x1f puts "f" in place 15, "1" in place 14
        // and "0" in the rest.
        out[i] = QLatin1Char(digits[state & 0xf]);
        state >>= 4;
    }
    return text;
}

QJsonObject insightsThresholdsObject(const InsightsConfig& config)
{
    return QJsonObject{
        {QStringLiteral("n_plus_one_min_repeats"), config.nPlusOneMinRepeats},
        {QStringLiteral("duplicate_min_repeats"), config.duplicateMinRepeats},
        {QStringLiteral("slow_query_ms"), jsonDecimal(config.slowQueryMs)},
        {QStringLiteral("slow_request_ms"), jsonDecimal(config.slowRequestMs)},
    };
}

} // namespace zenk
