/*
 * Stands in for the application behind the Insights models, keeping settings in public fields and
 * recording commands as strings in one shared list. Getters return the fields; most setters store
 * the value, note the call and emit the matching signal, while send commands are only noted. A
 * test can therefore prepare state silently by writing a field, or act as the application by
 * calling a setter. The kind source writes to the same list, so the order of calls across both
 * objects can be checked.
 */
#pragma once

#include "insightswindow/DumpsWindowEnvironment.h"
#include "ui/SegmentedPickerModel.h"

#include <QHash>
#include <QStringList>

#include <functional>

namespace zenk::test {

// Stored payloads per kind title and colours per kind key that the test sets; colours
// stored and sent are recorded into the environment's list of calls.
class FakePayloadKindSource : public SegmentedPickerSource {
public:
    // Keeps a reference, not a copy, so the list must outlive this object.
    explicit FakePayloadKindSource(QStringList& calls) : m_calls(calls) {}
    QHash<QString, int> counts;        // "Queries" -> 12
    QHash<QString, QString> colors;    // "queries" -> "orange"

    int payloadCount(const QString& option) const override
    {
        // All is computed, not looked up: with Queries at 12 and Logs at 3 it gives 15. A kind
        // with no entry gives 0. Keep only real kinds in counts, as an entry named All would be
        // added to the sum.
        if (option != QLatin1String("All")) return counts.value(option);
        int total = 0;
        for (int n : counts) total += n;
        return total;
    }
    QString storedColor(const QString& kindKey) const override { return colors.value(kindKey); }
    bool storeColor(const QString& kindKey, const QString& colorName) override
    {
        // Storing orange for queries is recorded as "storeColor:queries:orange".
        m_calls << QStringLiteral("storeColor:") + kindKey + u':' + colorName;
        colors.insert(kindKey, colorName);
        return true;
    }
    void sendColor(const QString& kindKey, const QString& colorName) override
    {
        // Only recorded; the stored colours stay as they were, so a test can tell sending from
        // storing.
        m_calls << QStringLiteral("sendColor:") + kindKey + u':' + colorName;
    }
    // Payloads arrived or were cleared.
    void setCount(const QString& option, int count)
    {
        // Replaces the count rather than adding to it, and does so before the signal so that
        // listeners read the new value.
        counts.insert(option, count);
        emit countsChanged();
    }

private:
    QStringList& m_calls;
};

// Settings the test sets, and every command, save and action recorded in order.
class FakeDumpsWindowEnvironment : public DumpsWindowEnvironment {
public:
    bool intercept = true, preserve = false, newOnTop = false, inPage = false, onTop = false, visiblePayloads = false;
    double minQuery = 0;
    QSet<DumpDisplayKind> hidden;
    QString ide;
    PageConfig config;
    // Must stay declared above kindSource, which binds a reference to it while the members are
    // initialised in order.
    QStringList calls;   // "sendPayloadFilter:Queries", "saveMinimumQueryDuration:2", …
    FakePayloadKindSource kindSource{calls};
    // Not owned: a source put here must live as long as anything that uses it through this
    // environment.
    SegmentedPickerSource* pickerSource = &kindSource;   // a test may put the application's here

    bool interceptDumps() const override { return intercept; }
    // Stores and records before emitting, so a slot that reads back sees the new state. The bool
    // is written as a number: true gives "setInterceptDumps:1".
    void setInterceptDumps(bool v) override { intercept = v; calls << QStringLiteral("setInterceptDumps:%1").arg(v); emit settingsChanged(); }
    bool preservePayloads() const override { return preserve; }
    void setPreservePayloads(bool v) override { preserve = v; calls << QStringLiteral("setPreservePayloads:%1").arg(v); emit settingsChanged(); }
    QSet<DumpDisplayKind> hiddenDumpKinds() const override { return hidden; }
    // Has its own signal rather than settingsChanged. The recorded call doesn't carry the kinds,
    // so a test reads them from hidden.
    void setHiddenDumpKinds(const QSet<DumpDisplayKind>& kinds) override { hidden = kinds; calls << QStringLiteral("setHiddenDumpKinds"); emit hiddenDumpKindsChanged(); }
    bool showNewDumpsOnTop() const override { return newOnTop; }
    void setShowNewDumpsOnTop(bool v) override { newOnTop = v; calls << QStringLiteral("setShowNewDumpsOnTop:%1").arg(v); emit settingsChanged(); }
    bool showDumpsInPage() const override { return inPage; }
    void setShowDumpsInPage(bool v) override { inPage = v; calls << QStringLiteral("setShowDumpsInPage:%1").arg(v); emit settingsChanged(); }
    double minimumQueryDuration() const override { return minQuery; }
    // Emits but records nothing; a test checks minQuery instead. Saving and sending the duration
    // are separate calls below, which do record.
    void setMinimumQueryDuration(double s) override { minQuery = s; emit settingsChanged(); }
    bool keepDumpsOnTop() const override { return onTop; }
    void setKeepDumpsOnTop(bool v) override { onTop = v; emit keepDumpsOnTopChanged(); }
    QString defaultIde() const override { return ide; }

    bool hasVisibleStoredPayloads() const override { return visiblePayloads; }
    // Drops the flag before the signal, so a view that reacts finds nothing left to show.
    void clearStoredPayloads() override { visiblePayloads = false; calls << QStringLiteral("clearStoredPayloads"); emit storedPayloadsChanged(); }
    void sendPayloadFilter(const QString& option) override { calls << QStringLiteral("sendPayloadFilter:") + option; }
    void sendClearAll() override { calls << QStringLiteral("sendClearAll"); }
    void sendReverse() override { calls << QStringLiteral("sendReverse"); }
    void sendPreserveLogs() override { calls << QStringLiteral("sendPreserveLogs"); }
    // The number is written in its short form: 2 gives "sendMinimumQueryDuration:2" and 0.1 ends
    // in "0.1".
    void sendMinimumQueryDuration(double s) override { calls << QStringLiteral("sendMinimumQueryDuration:%1").arg(s); }
    void setServerMinimumQueryDuration(double s) override { calls << QStringLiteral("setServerMinimumQueryDuration:%1").arg(s); }
    SegmentedPickerSource* payloadKindSource() override { return pickerSource; }
    std::function<QList<InsightsIssue>()> issues;   // a test may read the server's
    // Calling an empty std::function throws, so an unset one is answered with an empty list.
    QList<InsightsIssue> insightsIssues() const override { return issues ? issues() : QList<InsightsIssue>{}; }

    PageConfig pageConfig() const override { return config; }
    // Changes the page configuration only; minQuery, which minimumQueryDuration() returns, is left
    // alone.
    void saveMinimumQueryDuration(double s) override { config.minimumQueryDuration = s; calls << QStringLiteral("saveMinimumQueryDuration:%1").arg(s); }
    void deleteAllDumpRecords() override { calls << QStringLiteral("deleteAllDumpRecords"); }

    void showSettingsPanel(const QString& pane) override { calls << QStringLiteral("showSettingsPanel:") + pane; }
    void openUrl(const QUrl& url) override { calls << QStringLiteral("openUrl:") + url.toString(); }
    void closeKeyWindow() override { calls << QStringLiteral("closeKeyWindow"); }
    void setDumpsWindowLevel(bool pinned) override { calls << QStringLiteral("setDumpsWindowLevel:%1").arg(pinned); }
    bool windowCanStayOnTop = true;   // false: a desktop that keeps no window on top (Wayland)
    bool canKeepWindowOnTop() const override { return windowCanStayOnTop; }
    void postOpenDumps() override { calls << QStringLiteral("postOpenDumps"); }
    void trackEvent(const QString& name) override { calls << QStringLiteral("trackEvent:") + name; }

    // Imitates payloads arriving or going without recording a call, unlike clearStoredPayloads.
    // Writing the field directly would leave listeners unaware.
    void setVisiblePayloads(bool v) { visiblePayloads = v; emit storedPayloadsChanged(); }
    // Hands over the calls so far and empties the list, so the next check sees only later ones.
    // The list object itself stays, which keeps the kind source's reference valid.
    QStringList takeCalls() { return std::exchange(calls, {}); }
};

} // namespace zenk::test
