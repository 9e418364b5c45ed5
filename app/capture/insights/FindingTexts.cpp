/*
 * Builds the wording of findings from plain values: counts, durations, query shapes, class names
 * and locations of origin. The title functions put the measured numbers first and then the clipped
 * shape or message, while the hint functions choose advice by testing the most specific cause
 * first. Nothing is stored between calls, so each text depends on its arguments alone.
 * InsightsUnit::summarize calls these functions while it fills in a finding, and it may replace a
 * query hint with platformCoreHint afterwards.
 */
#include "capture/insights/FindingTexts.h"

#include "capture/insights/InsightsValues.h"

namespace zenk {

namespace {

const QChar kTimes(0x00D7);
const QString kDot = QStringLiteral(" \u00B7 ");
constexpr qsizetype kShapeLimit = 200;

QString ms(double value) { return formatMilliseconds(value); }
QString n(qint64 value) { return QString::number(value); }
// A statement opening with a common table expression ("with") is treated as a read. The comparison
// is exact, so the verb is expected in lower case.
bool selectLike(const QString& verb) { return verb == QLatin1String("select") || verb == QLatin1String("with"); }

} // namespace

// Keeps what follows the last backslash: "App\Jobs\SendMail" becomes "SendMail". A name without a
// backslash is returned whole, and one that ends in a backslash gives an empty string.
QString shortClassNameOf(const QString& className)
{
    const qsizetype slash = className.lastIndexOf(u'\\');
    return slash < 0 ? className : className.mid(slash + 1);
}

// The multiplication sign directly follows the count, so 12 repeats read as "N+1: 12× " and then
// the shape.
QString nPlusOneTitle(qint64 count, const QString& shape)
{
    return QStringLiteral("N+1: ") + n(count) + kTimes + u' ' + clipText(shape, kShapeLimit);
}

// The count is the number of runs and places the number of distinct call sites: 5 runs from one
// location end in "from 1 place".
QString duplicateTitle(qint64 count, const QString& shape, qsizetype places)
{
    return QStringLiteral("Duplicate query: ") + n(count) + kTimes + u' ' + clipText(shape, kShapeLimit)
           + QStringLiteral(" from ") + n(places) + (places == 1 ? QStringLiteral(" place") : QStringLiteral(" places"));
}

// With one slow run the count is left out and the time is exact. With more, slowestMs is an upper
// bound, hence "up to".
QString slowQueryTitle(qint64 count, double slowestMs, const QString& shape)
{
    if (count == 1) return QStringLiteral("Slow query: ") + ms(slowestMs) + QStringLiteral(" ms ") + clipText(shape, kShapeLimit);
    return QStringLiteral("Slow query: ") + n(count) + kTimes + QStringLiteral(" up to ") + ms(slowestMs)
           + QStringLiteral(" ms ") + clipText(shape, kShapeLimit);
}

// Uses the same "Slow query" prefix as an ordinary slow query; the suffix is what tells the reader
// that the time is not the statement's alone.
QString connectionSetupTitle(double time, const QString& shape)
{
    return QStringLiteral("Slow query: ") + ms(time) + QStringLiteral(" ms ") + clipText(shape, kShapeLimit)
           + QStringLiteral(" (includes connection setup)");
}

// The exception class is added in its short form, and an absent one leaves out the parentheses
// altogether.
QString logTitle(const QString& level, const QString& messageFingerprint, const std::optional<QString>& exceptionClass)
{
    QString title = QStringLiteral("Logged ") + level + QStringLiteral(": ") + clipText(messageFingerprint, kShapeLimit);
    if (exceptionClass) title += QStringLiteral(" (") + shortClassNameOf(*exceptionClass) + u')';
    return title;
}

QString statusTitle(qint64 status) { return QStringLiteral("HTTP ") + n(status) + QStringLiteral(" response"); }

QString failedJobTitle(const QString& jobClass, const QString& exceptionClass)
{
    const QString name = shortClassNameOf(jobClass);
    // Falls back to the word "job" when the class is unknown, giving "Job failed: job".
    QString title = QStringLiteral("Job failed: ") + (name.isEmpty() ? QStringLiteral("job") : name);
    if (!exceptionClass.isEmpty()) title += QStringLiteral(" (") + shortClassNameOf(exceptionClass) + u')';
    return title;
}

QString slowRequestTitle(double elapsedMs, double databaseMs, double httpMs, double applicationMs)
{
    QString title = QStringLiteral("Slow request: ") + ms(elapsedMs) + QStringLiteral(" ms (DB ") + ms(databaseMs)
                    + QStringLiteral(" ms");
    // The HTTP part is dropped at exactly 0, so a request without outgoing calls shows just the
    // database and application shares.
    if (httpMs != 0) title += kDot + QStringLiteral("HTTP ") + ms(httpMs) + QStringLiteral(" ms");
    title += kDot + QStringLiteral("app ") + ms(applicationMs) + QStringLiteral(" ms)");
    return title;
}

// Picks one hint by the first test that matches, from the most specific cause to the plain verb.
// Moving a general test up would hide the ones below it: a select issued through the queue would
// get the whereIn advice instead of the one about jobs. The result is empty when no cause and no
// known verb applies.
std::optional<QString> nPlusOneHint(const std::optional<QString>& via, const std::optional<QString>& lazy,
                                    const QString& verb, const QString& table, InsightsKind kind)
{
    // A lazy-loaded relation names its model, so this advice beats every other, whatever via,
    // table or verb say.
    if (lazy) {
        const QString model = shortClassNameOf(*lazy);
        return QStringLiteral("Lazy-loaded relation on ") + model
               + QStringLiteral(" inside a loop. Eager load it with ->with() (or ->load()) where the ") + model
               + QStringLiteral(" models are fetched.");
    }
    // An absent via compares unequal to each of these words, so statements without one fall
    // through to the table and verb tests.
    if (via == QLatin1String("Validation"))
        return QStringLiteral("A validation rule (exists/unique) runs one query per array item. Check all values with one "
                              "whereIn query instead.");
    // Inside a job, selects by the queue come from restoring the job's own models. The same
    // statement in a web request or command is explained by the next test instead.
    if (via == QLatin1String("Queue") && selectLike(verb) && kind == InsightsKind::job)
        return QStringLiteral("The job restores each of its models with its own query (SerializesModels). Pass them as "
                              "one collection, which is restored with a single query.");
    if (via == QLatin1String("Queue") && selectLike(verb))
        return QStringLiteral("Each job run with dispatchSync() in this loop reloads its models from the database. Do the "
                              "work for all items in one job, or push the jobs to a queue.");
    // Selects via the queue have returned by now, so what is left for "Queue" is writing jobs. The
    // table test also catches statements on "jobs" that carry no via.
    if (via == QLatin1String("Queue") || table == QLatin1String("jobs"))
        return QStringLiteral("Jobs are dispatched one at a time in a loop. Dispatch them together with Bus::batch() or "
                              "Queue::bulk() (one insert).");
    if (via == QLatin1String("Cache") || table == QLatin1String("cache"))
        return QStringLiteral("Cache entries are read or written one key at a time in a loop. Use Cache::many() / "
                              "Cache::putMany(), or remember the value once per request.");
    if (selectLike(verb))
        return QStringLiteral("The same query runs once per item. Load all rows with one query (whereIn or eager loading) "
                              "before the loop.");
    if (verb == QLatin1String("insert") || verb == QLatin1String("replace"))
        return QStringLiteral("One insert per item. Insert the rows with one query (insert() or upsert()).");
    if (verb == QLatin1String("update")) return QStringLiteral("One update per item. Update the rows with one whereIn query.");
    if (verb == QLatin1String("delete")) return QStringLiteral("One delete per item. Delete the rows with one whereIn query.");
    return std::nullopt;
}

// Unlike nPlusOneHint this has an answer for every input, since the last return takes whatever no
// test claimed. Here the literal values repeat as well, so the advice is to reuse a result rather
// than to merge several lookups into one query.
QString duplicateHint(const std::optional<QString>& via, const std::optional<QString>& lazy, const QString& verb,
                      const QString& table, qint64 count, InsightsKind kind)
{
    if (lazy)
        return QStringLiteral("The same relation is lazy-loaded ") + n(count) + kTimes
               + QStringLiteral(" with the same key. Eager load it, or reuse the loaded model.");
    // In a unit that is itself a job this is skipped, and the statement falls through to the cache
    // test or the general select text.
    if (via == QLatin1String("Queue") && selectLike(verb) && kind != InsightsKind::job)
        return QStringLiteral("Each job run with dispatchSync() in this loop reloads the same model from the database. Do "
                              "the work for all items in one job, or push the jobs to a queue.");
    if (via == QLatin1String("Cache") || table == QLatin1String("cache"))
        return QStringLiteral("The same cache key is read ") + n(count) + kTimes
               + QStringLiteral(" from the database store. Read it once per request (once() or Cache::memo()).");
    if (selectLike(verb))
        return QStringLiteral("The same query with the same values runs ") + n(count) + kTimes
               + QStringLiteral(" in one request. Run it once and reuse the result.");
    // Reached by writes and unrecognised verbs. Repeating a write may be intended, so the text
    // asks for a check instead of advising removal.
    return QStringLiteral("The same statement with the same values runs ") + n(count) + kTimes
           + QStringLiteral(". Check whether the repeats are needed.");
}

QString slowQueryHint()
{
    return QStringLiteral("Check the query plan (EXPLAIN) and add an index for its where/order by columns.");
}

QString platformCoreHint()
{
    return QStringLiteral("WordPress core runs these statements itself, not the site's own code; they are shown for "
                          "information.");
}

QString connectionSetupHint(const QString& connection)
{
    return QStringLiteral("This was the first query on the ") + connection
           + QStringLiteral(" connection, so its time includes connecting to the database.");
}

// The level goes into the suggested command, so it has to be a value that its --level option
// accepts. The exception flag changes just the first half of the sentence.
QString logHint(const QString& level, bool hasExceptionClass)
{
    return (hasExceptionClass ? QStringLiteral("The exception's message and stack trace are")
                              : QStringLiteral("The full message and its context are"))
           + QStringLiteral(" in the log: run \"zenk logs:read --level=") + level
           + QStringLiteral("\" (MCP: logs action read).");
}

QString statusHint()
{
    return QStringLiteral("See the exception with \"zenk site:error\" right after reproducing it (Zenk keeps only the last "
                          "one), or in the log with \"zenk logs:read --level=error\" (MCP: site action error, logs action "
                          "read).");
}

// With a non-empty uuid the command can be pasted as it is. If the job, its uuid or the text of
// the uuid is missing, the hint explains how to look up the id.
QString jobRetryHint(const std::optional<DumpRequestEnvelope::Job>& job)
{
    if (job && job->uuid && !job->uuid->isEmpty())
        return QStringLiteral("After the fix, rerun the job with \"php ostrel queue:retry ") + *job->uuid
               + QStringLiteral("\".");
    return QStringLiteral("After the fix, rerun the job with \"php ostrel queue:retry\" and its id from \"php ostrel "
                          "queue:failed\".");
}

QString failedJobHint(const std::optional<DumpRequestEnvelope::Job>& job)
{
    return QStringLiteral("\"php ostrel queue:failed\" lists the job but not its exception: the exception and its stack "
                          "trace are in the exception column of the failed_jobs table. ")
           + jobRetryHint(job);
}

// Names the largest suspect by comparing each share with half of the elapsed time. The database is
// tested before HTTP, so at 800 ms elapsed with 400 ms in each, the hint speaks of queries.
QString slowRequestHint(bool coldStart, double elapsedMs, double databaseMs, qint64 queryCount, double httpMs,
                        double applicationMs)
{
    QString hint;
    // This sentence goes in front of the explanation and does not replace it, which is why it ends
    // in a space and the branches below append.
    if (coldStart)
        hint = QStringLiteral("This was the first request in a while, so it may include warm-up (opcache, compiled "
                              "views). Reload to confirm. ");
    if (databaseMs >= elapsedMs * 0.5) {
        hint += QStringLiteral("Most of the time is spent in database queries (") + ms(databaseMs) + QStringLiteral(" ms over ")
                + n(queryCount) + (queryCount == 1 ? QStringLiteral(" query") : QStringLiteral(" queries"))
                + QStringLiteral("); list them with \"zenk insights:list --type=query\" (MCP: insights action list, type "
                                 "query).");
    } else if (httpMs >= elapsedMs * 0.5) {
        // The durations are added up per call, so calls that run side by side can exceed the time
        // actually waited; the text says so.
        hint += QStringLiteral("Most of the time is spent waiting for outgoing HTTP calls (") + ms(httpMs)
                + QStringLiteral(" ms, sum of call durations).");
    } else {
        hint += QStringLiteral("Most of the time is spent in PHP code outside queries and HTTP calls (") + ms(applicationMs)
                + QStringLiteral(" ms). Time the suspect parts with Glimmant\\Support\\Benchmark::measure() to find them, "
                                 "or ask the user to profile the request with Zenk's profiler.");
    }
    return hint;
}

} // namespace zenk
