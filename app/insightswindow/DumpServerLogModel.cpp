/*
 * Drives the Insights window's body, its toolbar and its settings pane, all reading and writing
 * one DumpsWindowEnvironment that is handed in and not owned here. Settings are not copied into
 * these models: getters ask the environment each time, and its change signals are passed on as
 * contentChanged or changed so that bound views read again. The body keeps its own selected
 * option, in step with the picker, and a cached list of findings. The toolbar keeps the popover's
 * state and a query duration waiting to be saved. The environment is used from the constructors
 * on, so it must outlive the models.
 */
#include "insightswindow/DumpServerLogModel.h"

#include "insightswindow/DumpWebViewModel.h"

namespace zenk {

namespace {

// The toolbar's kind methods use positions in this list as their index, and kindLabels() repeats
// the same order by hand: index 3 is http here and "Outgoing HTTP" there. A kind added or moved
// here needs the same change there, or a checkbox would switch another kind.
const QList<DumpDisplayKind> kKinds = {DumpDisplayKind::dumps, DumpDisplayKind::queries, DumpDisplayKind::jobs,
                                       DumpDisplayKind::http,  DumpDisplayKind::logs,    DumpDisplayKind::cache};

} // namespace

QUrl insightsDocumentationUrl() { return QUrl(QStringLiteral("https://zenk.dev/docs/insights")); }

DumpServerLogModel::DumpServerLogModel(DumpsWindowEnvironment* environment, DumpWebViewModel* page, QObject* parent)
    : QObject(parent), m_env(environment), m_page(page), m_picker(new SegmentedPickerModel(this))
{
    // The picker is filled before the connections below are made, so these first values do not
    // call back into setSelectedOption().
    m_picker->setOptions(pickerOptions());
    m_picker->setLabels(optionLabels());
    m_picker->setSelectedOption(m_selected);
    m_picker->setSource(m_env->payloadKindSource());
    // A click on a segment chooses the body's option like any other change of it.
    connect(m_picker, &SegmentedPickerModel::selectedOptionChanged, this,
            [this] { setSelectedOption(m_picker->selectedOption()); });
    // The picker gets its new options before the selection moves. If "Queries" is selected and
    // queries are now hidden, the selection falls back to "All" through setSelectedOption(), so
    // the payload filter is sent as well. The content is told last, since content() depends on
    // whether visible payloads remain.
    connect(m_env, &DumpsWindowEnvironment::hiddenDumpKindsChanged, this, [this] {
        m_picker->setOptions(pickerOptions());
        emit pickerOptionsChanged();
        const auto kind = dumpDisplayKindFromTitle(m_selected);
        if (kind && m_env->hiddenDumpKinds().contains(*kind)) setSelectedOption(QStringLiteral("All"));
        emit contentChanged();
    });
    connect(m_env, &DumpsWindowEnvironment::settingsChanged, this, &DumpServerLogModel::contentChanged);
    connect(m_env, &DumpsWindowEnvironment::storedPayloadsChanged, this, &DumpServerLogModel::contentChanged);
    // A change of the stored payloads reads the findings at once; the timer below catches issues
    // that turn up without this signal.
    connect(m_env, &DumpsWindowEnvironment::storedPayloadsChanged, this, &DumpServerLogModel::refreshFindings);
    m_findingsRefresh.setInterval(findingsRefreshMs);
    connect(&m_findingsRefresh, &QTimer::timeout, this, &DumpServerLogModel::refreshFindings);
    m_findingsRefresh.start();
    refreshFindings();
}

QVariantMap DumpServerLogModel::findingRow(const InsightsIssue& issue)
{
    QStringList detail;
    if (!issue.route.isEmpty())
        detail << issue.route;
    // The count is added for every issue, so the detail is not empty even without a route or
    // location: one occurrence then reads just "seen once".
    detail << (issue.occurrences == 1 ? QStringLiteral("seen once") : QStringLiteral("seen %1 times").arg(issue.occurrences));
    if (issue.location && !issue.location->isEmpty())
        detail << *issue.location;
    return {{QStringLiteral("title"), issue.title},
            {QStringLiteral("detail"), detail.join(QStringLiteral(" \u00B7 "))},
            {QStringLiteral("severity"), issue.severity},
            {QStringLiteral("error"), issue.severity == QLatin1String("error")}};
}

QString DumpServerLogModel::findingsTitle() const
{
    return m_findings.isEmpty() ? QString() : QStringLiteral("Findings (%1)").arg(m_findings.size());
}

void DumpServerLogModel::refreshFindings()
{
    QVariantList rows;
    for (const InsightsIssue& issue : m_env->insightsIssues())
        rows.append(findingRow(issue));
    // The timer comes here every second, so equal rows must stop at this point, or views bound to
    // the findings would be told to rebuild each time.
    if (rows == m_findings)
        return;
    m_findings = rows;
    emit findingsChanged();
}

QStringList DumpServerLogModel::pickerOptions() const
{
    QStringList options{QStringLiteral("All")};
    for (const DumpDisplayKind k : visibleDumpKinds(m_env->hiddenDumpKinds())) options.append(dumpDisplayKindTitle(k));
    return options;
}

QVariantMap DumpServerLogModel::optionLabels()
{
    return {{QStringLiteral("Dumps"), QStringLiteral("Dumps")}, {QStringLiteral("Queries"), QStringLiteral("Queries")},
            {QStringLiteral("Jobs"), QStringLiteral("Jobs")},   {QStringLiteral("Requests"), QStringLiteral("HTTP")},
            {QStringLiteral("Logs"), QStringLiteral("Logs")},   {QStringLiteral("Cache"), QStringLiteral("Cache")}};
}

void DumpServerLogModel::setSelectedOption(const QString& option)
{
    // This check ends the loop between body and picker. Setting the picker's option below can emit
    // its change signal, which calls this method again with the same option; m_selected already
    // holds it by then, so the second call returns here. That is why m_selected is assigned before
    // the picker is touched.
    if (option == m_selected) return;
    m_selected = option;
    m_picker->setSelectedOption(option);
    emit selectedOptionChanged();
    m_env->sendPayloadFilter(option);
    // The page model keeps the option for its next load, while the call above sends it out now. A
    // null page is accepted.
    if (m_page) m_page->setPayloadFilter(option);
}

QString DumpServerLogModel::content() const
{
    // Visible payloads win over paused capture: with capture off and payloads to show the answer
    // is still "page". Only when none are visible does the capture setting decide, off giving
    // "paused" and on giving "waiting".
    const bool visible = m_env->hasVisibleStoredPayloads();
    if (!m_env->interceptDumps() && !visible) return QStringLiteral("paused");
    if (visible) return QStringLiteral("page");
    return QStringLiteral("waiting");
}

QString DumpServerLogModel::message() const
{
    const QString c = content();
    if (c == QLatin1String("paused"))
        return QStringLiteral("Capture is paused, so neither this window nor your coding agents get new activity.");
    if (c == QLatin1String("waiting"))
        return QStringLiteral("Every query, log, job, <code>dump()</code> and HTTP call from your sites will appear here, and "
                              "your coding agents can read them too.");
    return {};
}

QString DumpServerLogModel::buttonTitle() const
{
    // The "page" state has no button, so the title is empty, just as message() is empty for it.
    const QString c = content();
    if (c == QLatin1String("paused")) return QStringLiteral("Start capturing");
    if (c == QLatin1String("waiting")) return QStringLiteral("Learn more");
    return {};
}

void DumpServerLogModel::pressEmptyStateButton()
{
    // The state is read again at the press, so the action fits the state at that moment; in the
    // "page" state a press does nothing.
    const QString c = content();
    if (c == QLatin1String("paused")) {
        m_env->setInterceptDumps(true);
    } else if (c == QLatin1String("waiting")) {
        m_env->openUrl(insightsDocumentationUrl());
        m_env->closeKeyWindow();
    }
}

DumpToolbarModel::DumpToolbarModel(DumpsWindowEnvironment* environment, QObject* parent)
    : QObject(parent), m_env(environment)
{
    // Each start() of this timer begins the delay anew. Slider steps at 0, 200 and 400 ms
    // therefore lead to one save, at about 900 ms, with the value of the last step.
    m_saveDuration.setSingleShot(true);
    m_saveDuration.setInterval(saveDelayMs);
    connect(&m_saveDuration, &QTimer::timeout, this, [this] {
        m_env->saveMinimumQueryDuration(m_pendingDuration);
        m_env->sendMinimumQueryDuration(m_pendingDuration);
    });
    connect(m_env, &DumpsWindowEnvironment::settingsChanged, this, &DumpToolbarModel::changed);
    connect(m_env, &DumpsWindowEnvironment::hiddenDumpKindsChanged, this, &DumpToolbarModel::changed);
    connect(m_env, &DumpsWindowEnvironment::keepDumpsOnTopChanged, this, [this] {
        emit changed();
        // Whoever changed it, the window follows after the change settles.
        QMetaObject::invokeMethod(this, [this] { m_env->setDumpsWindowLevel(m_env->keepDumpsOnTop()); }, Qt::QueuedConnection);
    });
}

bool DumpToolbarModel::capturing() const { return m_env->interceptDumps(); }

QString DumpToolbarModel::captureSymbol() const
{
    return capturing() ? QStringLiteral("antenna.radiowaves.left.and.right")
                       : QStringLiteral("antenna.radiowaves.left.and.right.slash");
}

QString DumpToolbarModel::captureHelp() const
{
    return capturing() ? QStringLiteral("Capturing for Insights and your coding agents. Click to pause.")
                       : QStringLiteral("Paused: neither Insights nor your coding agents get new activity. Click to start "
                                        "capturing.");
}

bool DumpToolbarModel::pinAvailable() const { return m_env->canKeepWindowOnTop(); }

QString DumpToolbarModel::pinSymbol() const
{
    return pinAvailable() && m_env->keepDumpsOnTop() ? QStringLiteral("pin.fill") : QStringLiteral("pin");
}

QString DumpToolbarModel::pinHelp() const
{
    if (!pinAvailable())
        return QStringLiteral("This desktop does not let Zenk keep a window on top");
    return m_env->keepDumpsOnTop() ? QStringLiteral("Unpin") : QStringLiteral("Keep on top");
}

QString DumpToolbarModel::orderSymbol() const
{
    return m_env->showNewDumpsOnTop() ? QStringLiteral("text.line.first.and.arrowtriangle.forward")
                                      : QStringLiteral("text.line.last.and.arrowtriangle.forward");
}

QString DumpToolbarModel::orderTitle() const
{
    return m_env->showNewDumpsOnTop() ? QStringLiteral("Newest first") : QStringLiteral("Newest last");
}

// No signal is emitted here; the symbol and help text are read again when the environment reports
// settingsChanged.
void DumpToolbarModel::toggleCapture() { m_env->setInterceptDumps(!m_env->interceptDumps()); }

void DumpToolbarModel::clear()
{
    m_env->deleteAllDumpRecords();
    m_env->sendClearAll();
    m_env->clearStoredPayloads();
}

void DumpToolbarModel::togglePin()
{
    if (pinAvailable())
        m_env->setKeepDumpsOnTop(!m_env->keepDumpsOnTop());
}

void DumpToolbarModel::toggleOrder()
{
    // The setting is written before the reverse message goes out, so a page loaded from then on
    // starts in the new order.
    m_env->setShowNewDumpsOnTop(!m_env->showNewDumpsOnTop());
    m_env->sendReverse();
}

void DumpToolbarModel::setShowPopover(bool shown)
{
    if (shown == m_showPopover) return;
    m_showPopover = shown;
    emit showPopoverChanged();
}

bool DumpToolbarModel::preservePayloads() const { return m_env->preservePayloads(); }

void DumpToolbarModel::setPreservePayloads(bool keep)
{
    // A view may write back the value it has just read; this check keeps that from sending another
    // message.
    if (keep == m_env->preservePayloads()) return;
    m_env->setPreservePayloads(keep);
    m_env->sendPreserveLogs();
}

bool DumpToolbarModel::showDumpsInPage() const { return m_env->showDumpsInPage(); }

void DumpToolbarModel::setShowDumpsInPage(bool show)
{
    if (show != m_env->showDumpsInPage()) m_env->setShowDumpsInPage(show);
}

QStringList DumpToolbarModel::kindLabels() const
{
    return {QStringLiteral("Dumps"), QStringLiteral("Queries"), QStringLiteral("Jobs"), QStringLiteral("Outgoing HTTP"),
            QStringLiteral("Logs"), QStringLiteral("Cache")};
}

bool DumpToolbarModel::kindShown(int index) const
{
    // The index comes from QML, so a value outside the list is answered with false here and
    // ignored in setKindShown().
    if (index < 0 || index >= kKinds.size()) return false;
    return !m_env->hiddenDumpKinds().contains(kKinds.at(index));
}

void DumpToolbarModel::setKindShown(int index, bool shown)
{
    if (index < 0 || index >= kKinds.size()) return;
    // The set is changed as a copy and written back whole, so the other kinds keep their state. It
    // is written even if nothing changed, and DumpWebViewModel compares the sets before it
    // reloads.
    QSet<DumpDisplayKind> hidden = m_env->hiddenDumpKinds();
    if (shown) hidden.remove(kKinds.at(index));
    else hidden.insert(kKinds.at(index));
    m_env->setHiddenDumpKinds(hidden);
}

QVariantList DumpToolbarModel::kindsShown() const
{
    // kindShown() is a plain call without a change signal; this list backs a property that
    // notifies, so views can follow it.
    QVariantList shown;
    for (int i = 0; i < kKinds.size(); ++i) shown.append(kindShown(i));
    return shown;
}

bool DumpToolbarModel::queryDurationShown() const { return !m_env->hiddenDumpKinds().contains(DumpDisplayKind::queries); }

double DumpToolbarModel::minimumQueryDuration() const { return m_env->minimumQueryDuration(); }

void DumpToolbarModel::setMinimumQueryDuration(double seconds)
{
    // The environment and the server get the value at each step, while the timer's handler reads
    // m_pendingDuration, which must therefore be set with the latest value. changed() is emitted
    // directly so that the text follows the slider.
    m_env->setMinimumQueryDuration(seconds);
    m_env->setServerMinimumQueryDuration(seconds);
    m_pendingDuration = seconds;
    m_saveDuration.start();
    emit changed();
}

QString DumpToolbarModel::queryDurationText() const
{
    const double v = minimumQueryDuration();
    // A value of 1.5 reads "Hide queries faster than 1.5s"; zero or less means that no limit is
    // shown.
    if (v > 0) return QStringLiteral("Hide queries faster than ") + QString::number(v, 'f', 1) + u's';
    return QStringLiteral("Showing all queries");
}

QString DumpToolbarModel::runtimeContextText() const
{
    return capturing() ? QStringLiteral("Runtime context is on \u00B7") : QStringLiteral("Runtime context is off \u00B7");
}

void DumpToolbarModel::openAiSettings()
{
    // The popover is closed before the settings panel is asked for, so it does not stay open in
    // the Insights window.
    setShowPopover(false);
    m_env->showSettingsPanel(QStringLiteral("ai"));
}

DumpSettingsModel::DumpSettingsModel(DumpsWindowEnvironment* environment, QObject* parent)
    : QObject(parent), m_env(environment)
{
}

QString DumpSettingsModel::introText() const
{
    return QStringLiteral("Zenk can show every <code>dump()</code> call, query, log, job and HTTP call from your sites in "
                          "Insights. You don't need to change anything in your codebase.");
}

void DumpSettingsModel::shown() { m_env->trackEvent(QStringLiteral("open_dump_settings")); }
void DumpSettingsModel::openAiSettings() { m_env->showSettingsPanel(QStringLiteral("ai")); }
void DumpSettingsModel::learnHowInsightsWorks() { m_env->openUrl(insightsDocumentationUrl()); }
void DumpSettingsModel::showInsights() { m_env->postOpenDumps(); }

} // namespace zenk
