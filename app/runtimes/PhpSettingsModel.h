#pragma once

#include "core/Debouncer.h"
#include "runtimes/PhpVersionDeletion.h"
#include "runtimes/PhpVersionSites.h"
#include "runtimes/PhpVersionsContainer.h"
#include "runtimes/TorvaneInstallerManager.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class PhpVersion;

// One row of the PHP pane's versions table: what its two cells show and which entries
// its context menu offers, read from its catalogue record whenever that changes. The
// record is shared with the rest of the application, so an install, update or delete
// started elsewhere shows here at once.
class PhpVersionRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(bool isInstalled READ isInstalled NOTIFY changed)
    Q_PROPERTY(QStringList items READ items NOTIFY changed)
    Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(QVariantList menu READ menu NOTIFY changed)
public:
    PhpVersionRow(PhpVersion* php, QObject* parent = nullptr);

    PhpVersion* php() const { return m_php; }
    QString version() const { return m_version; }
    // '8.4 (8.4.12)' installed, '8.4 (-)' installed with no known release, '8.2 (system)'
    // for the distribution's build, '8.6' when not installed.
    QString label() const;
    bool isInstalled() const;
    // The status cell, left to right: "Installed", "progress" (the download bar), and the
    // buttons "Install" and "Update".
    QStringList items() const;
    // "Downloading 1/2" while the command-line executable comes, "Downloading 2/2" for
    // the FPM one.
    QString progressLabel() const;
    double progress() const;
    // Why the last install, update or delete did not happen; empty otherwise.
    QString failure() const;
    // The context menu, in order: maps with "kind" ("item" or "separator"), and for an
    // item its "action" ("openBinaryDirectory", "openIniDirectory", "delete") and "text".
    QVariantList menu() const;

    // The folders the two "Open" entries show.
    QString binaryDirectory() const;
    QString iniDirectory() const;

    // The distribution's PHP serves this version (SystemPhpVersions).
    bool isSystemBuild() const;
    // A confirmed deletion runs (sites are unisolated first): the row shows it is busy.
    bool deleting() const { return m_deleting; }
    void setDeleting(bool value);

    // The record's installed state is read from disk: install and delete tell the row.
    void refresh() { emit changed(); }

    // The rules, over plain values.
    static QString labelFor(const QString& version, bool isInstalled, const std::optional<QString>& installedVersion,
                            bool systemBuild);
    static QStringList itemsFor(bool isInstalled, bool downloading, bool updateAvailable);

signals:
    void changed();

private:
    QPointer<PhpVersion> m_php;
    QString m_version;
    bool m_deleting = false;
};

// The PHP pane's versions, update notifications and framework installer: the rows of
// every catalogue version, the "Delete" alerts, the "Notify About PHP Updates" switch
// and the "Torvane Installer" row. The limits are PhpLimitsModel's. Main thread only.
class PhpSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)
    Q_PROPERTY(int tableHeight READ tableHeight CONSTANT)
    Q_PROPERTY(bool checkPhpUpdates READ checkPhpUpdates WRITE setCheckPhpUpdates NOTIFY checkPhpUpdatesChanged)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)
    Q_PROPERTY(bool alertVisible READ alertVisible NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(QString alertButton READ alertButton NOTIFY alertChanged)
    Q_PROPERTY(bool alertDestructive READ alertDestructive NOTIFY alertChanged)
    Q_PROPERTY(bool alertCancellable READ alertCancellable NOTIFY alertChanged)
    Q_PROPERTY(QString installerHelpText READ installerHelpText NOTIFY installerChanged)
    Q_PROPERTY(QStringList installerItems READ installerItems NOTIFY installerChanged)
    Q_PROPERTY(double installerProgress READ installerProgress NOTIFY installerChanged)
    Q_PROPERTY(QString installerFailure READ installerFailure NOTIFY installerChanged)
public:
    struct Hooks {
        // The sites that run a version (the local sites model); required.
        std::shared_ptr<PhpVersionSites> sites;
        // Shows a folder in the file manager.
        std::function<void(const QString& path)> openFolder;
        // The throttled usage event of a screen (zenk::trackEvent when not given).
        std::function<void(const QString& name)> trackEvent;
        // The delays of the pane (0.2 s until edits count); real timers when not given.
        DebouncerFactory timers;
    };
    static constexpr int initializeDelayMs = 200;
    static constexpr int rowHeight = 28;
    static constexpr int headerHeight = 32;

    explicit PhpSettingsModel(Hooks hooks, QObject* parent = nullptr);

    QVariantList rows() const;
    PhpVersionRow* row(const QString& version) const;
    // As tall as its rows, so the table never scrolls.
    int tableHeight() const { return int(m_rows.size()) * rowHeight + headerHeight; }

    // The pane came into view: the usage event "open_php_settings", and 0.2 s later the
    // switch starts to count.
    Q_INVOKABLE void shown();
    bool isInitialized() const { return m_initialized; }

    // The user-defaults Boolean "check_php_updates" (false when absent). Setting it is
    // ignored until the pane is initialized; then it is stored and the periodic check
    // started or stopped.
    bool checkPhpUpdates() const { return m_checkPhpUpdates; }
    void setCheckPhpUpdates(bool value);

    // A row came into view: its version is checked for an update.
    Q_INVOKABLE void rowShown(const QString& version);
    // "Install" and "Update": both download the version afresh; the FPM service follows.
    Q_INVOKABLE void install(const QString& version);
    // A context-menu entry of a row.
    Q_INVOKABLE void menuAction(const QString& version, const QString& action);

    // The alert that "Delete" picked, for the row it was picked on.
    bool alertVisible() const { return m_alertRow != nullptr; }
    QString alertTitle() const { return alertContent().title; }
    QString alertMessage() const { return alertContent().message; }
    QString alertButton() const { return alertContent().button; }
    bool alertDestructive() const { return alertContent().destructive; }
    bool alertCancellable() const { return alertContent().cancellable; }
    // The alert's destructive button; the refusal's "OK" and cancel only close it.
    Q_INVOKABLE void confirmAlert();
    Q_INVOKABLE void dismissAlert();

    // The installer row: the help text while no update is known, the control while one
    // is ("progress" while downloading, else "Update").
    QString installerHelpText() const;
    QStringList installerItems() const;
    double installerProgress() const;
    QString installerFailure() const;
    // The installer row came into view: ask for a newer build.
    Q_INVOKABLE void installerShown();
    Q_INVOKABLE void updateInstaller();

    // The installer row's help text over plain values; `recorded` is the user-defaults text
    // "installed_resource_torvane" when there is one.
    static QString installerHelpTextFor(bool updateAvailable, TorvaneInstallerManager::CheckState state,
                                        const std::optional<QString>& recorded, const QString& shipped);

signals:
    void checkPhpUpdatesChanged();
    void isInitializedChanged();
    void alertChanged();
    void installerChanged();
    // A deletion confirmed here has finished (after its update check).
    void deletionFinished(const QString& version);

private:
    PhpVersionDeletion* deletionFor(PhpVersionRow* row);
    PhpVersionDeletion::AlertContent alertContent() const;
    void requestDelete(PhpVersionRow* row);

    Hooks m_hooks;
    PhpVersionsContainer m_versions;
    QList<PhpVersionRow*> m_rows;
    QHash<QString, std::shared_ptr<PhpVersionDeletion>> m_deletions;
    QPointer<PhpVersionRow> m_alertRow;
    std::unique_ptr<Debouncer> m_initialize;
    bool m_initialized = false;
    bool m_checkPhpUpdates = false;
};

} // namespace zenk
