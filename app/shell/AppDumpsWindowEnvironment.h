#pragma once

#include "insightswindow/DumpsWindowEnvironment.h"
#include "ui/SegmentedPickerModel.h"

#include <functional>
#include <memory>

namespace zenk {

class AppState;
class DumpViewModel;
class InternalAPIServer;
class MailStore;

// What the application delegate and the window host do for the Insights window.
struct InsightsWindowHooks {
    std::function<void(const QString& pane)> showSettingsPanel;
    std::function<void()> closeKeyWindow;
    std::function<void(bool pinned)> setDumpsWindowLevel;
    // Whether the window system keeps a window on top; unset: it does.
    std::function<bool()> canKeepWindowOnTop;
};

// The Insights window's environment in the running application: the shared settings
// (AppState), the internal API server, config/zenk.json, the desktop and the delegate.
class AppDumpsWindowEnvironment : public DumpsWindowEnvironment {
    Q_OBJECT

public:
    AppDumpsWindowEnvironment(AppState& state, InternalAPIServer& server, InsightsWindowHooks hooks, QObject* parent = nullptr);

    bool interceptDumps() const override;
    void setInterceptDumps(bool value) override;
    bool preservePayloads() const override;
    void setPreservePayloads(bool value) override;
    QSet<DumpDisplayKind> hiddenDumpKinds() const override;
    void setHiddenDumpKinds(const QSet<DumpDisplayKind>& kinds) override;
    bool showNewDumpsOnTop() const override;
    void setShowNewDumpsOnTop(bool value) override;
    bool showDumpsInPage() const override;
    void setShowDumpsInPage(bool value) override;
    double minimumQueryDuration() const override;
    void setMinimumQueryDuration(double seconds) override;
    bool keepDumpsOnTop() const override;
    void setKeepDumpsOnTop(bool value) override;
    QString defaultIde() const override;

    bool hasVisibleStoredPayloads() const override;
    void clearStoredPayloads() override;
    void sendPayloadFilter(const QString& option) override;
    void sendClearAll() override;
    void sendReverse() override;
    void sendPreserveLogs() override;
    void sendMinimumQueryDuration(double seconds) override;
    void setServerMinimumQueryDuration(double seconds) override;
    SegmentedPickerSource* payloadKindSource() override { return &m_kindSource; }
    QList<InsightsIssue> insightsIssues() const override;

    PageConfig pageConfig() const override;
    void saveMinimumQueryDuration(double seconds) override;
    void deleteAllDumpRecords() override;

    void showSettingsPanel(const QString& pane) override;
    void openUrl(const QUrl& url) override;
    void closeKeyWindow() override;
    void setDumpsWindowLevel(bool pinned) override;
    bool canKeepWindowOnTop() const override;
    void postOpenDumps() override;
    void trackEvent(const QString& name) override;

private:
    AppState& m_state;
    InternalAPIServer& m_server;
    InsightsWindowHooks m_hooks;
    PayloadKindSource m_kindSource;
};

// The Insights window's view model over the application's store: its dump records are
// read on the store's thread, again 500 ms after the store last changed.
DumpViewModel* makeStoredDumpViewModel(const std::shared_ptr<MailStore>& store);

// Hands the shell the Insights window's content and the Insights settings pane. The
// environment outlives every window (it is the application's).
void installInsightsViews(DumpsWindowEnvironment* environment, const QString& resourcesDir);

} // namespace zenk
