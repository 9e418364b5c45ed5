#pragma once

#include "capture/dumps/DumpPayloadInfo.h"
#include "capture/insights/InsightsIssue.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

namespace zenk {

class SegmentedPickerSource;

// What the Insights window needs from the rest of the application: the shared settings
// (AppState), the internal API server's stored payloads and page commands, the
// configuration file and the application delegate's actions. The application binds it
// to those objects; tests give it a fake.
class DumpsWindowEnvironment : public QObject {
    Q_OBJECT

public:
    struct PageConfig {
        int apiPort = 2304;
        int dumpFontSize = 14;
        double minimumQueryDuration = 0;
        QString dumpsColor, queriesColor, jobsColor, viewsColor, requestsColor, logsColor;
        // The page token of the API's own pages (hex), which the page presents as a cookie.
        QByteArray pageToken;
    };

    using QObject::QObject;

    // Settings (AppState).
    virtual bool interceptDumps() const = 0;
    // Sets the value and applies it: studio sessions, config key "dumps", FPM restarts.
    virtual void setInterceptDumps(bool value) = 0;
    virtual bool preservePayloads() const = 0;
    virtual void setPreservePayloads(bool value) = 0;
    virtual QSet<DumpDisplayKind> hiddenDumpKinds() const = 0;
    virtual void setHiddenDumpKinds(const QSet<DumpDisplayKind>& kinds) = 0;
    virtual bool showNewDumpsOnTop() const = 0;
    virtual void setShowNewDumpsOnTop(bool value) = 0;
    virtual bool showDumpsInPage() const = 0;
    virtual void setShowDumpsInPage(bool value) = 0;
    virtual double minimumQueryDuration() const = 0;
    virtual void setMinimumQueryDuration(double seconds) = 0;
    virtual bool keepDumpsOnTop() const = 0;
    virtual void setKeepDumpsOnTop(bool value) = 0;
    // The user default "default_ide", or the editor installed on this computer; "" for none.
    virtual QString defaultIde() const = 0;

    // The internal API server.
    virtual bool hasVisibleStoredPayloads() const = 0;
    virtual void clearStoredPayloads() = 0;
    virtual void sendPayloadFilter(const QString& option) = 0;   // also stores AppState.payloadFilter
    virtual void sendClearAll() = 0;
    virtual void sendReverse() = 0;
    virtual void sendPreserveLogs() = 0;
    virtual void sendMinimumQueryDuration(double seconds) = 0;
    virtual void setServerMinimumQueryDuration(double seconds) = 0;
    // The kind picker's counts (the server's stored payloads per kind, live) and the kinds'
    // colours (kept in the configuration file, sent to the pages). Owned by the environment.
    virtual SegmentedPickerSource* payloadKindSource() = 0;
    // The request insights' issues across all sites, in issue order: what
    // "/cli/insights" reports. Any thread may have changed them: they are read again.
    virtual QList<InsightsIssue> insightsIssues() const = 0;

    // The configuration file.
    virtual PageConfig pageConfig() const = 0;
    virtual void saveMinimumQueryDuration(double seconds) = 0;

    // Stored dump records: the store's delete-all (it also sends "clearAll").
    virtual void deleteAllDumpRecords() = 0;

    // The application delegate and the desktop.
    virtual void showSettingsPanel(const QString& pane) = 0;
    virtual void openUrl(const QUrl& url) = 0;
    virtual void closeKeyWindow() = 0;
    virtual void setDumpsWindowLevel(bool pinned) = 0;
    // Whether the window system keeps a window above the others when asked (Wayland's
    // compositors do not take that from an application).
    virtual bool canKeepWindowOnTop() const { return true; }
    virtual void postOpenDumps() = 0;
    virtual void trackEvent(const QString& name) = 0;

signals:
    // Some setting of AppState changed.
    void settingsChanged();
    void hiddenDumpKindsChanged();
    void storedPayloadsChanged();
    void keepDumpsOnTopChanged();
};

} // namespace zenk
