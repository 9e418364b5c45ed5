#pragma once

#include "runtimes/PhpVersionSites.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace zenk {

class PhpVersion;

// The rules behind "Delete" on one PHP version's row: the globally active version is
// never deleted; a version that sites are isolated to is deleted only after those sites
// are unisolated; any other version after a confirmation. The view shows the alert that
// requestDelete() picks and calls confirm() for its destructive button; everything it
// shows (titles, messages, buttons) comes from here. The sites are those `sites` names
// (the local sites model in the application, where unisolating one runs the
// command-line tool in its folder).
//
// A deletion removes the version's files (PhpVersionActions::remove), then posts
// "PHPVersionDeleted" and then checks the version for updates. The version's FPM
// service is left as it is. Main thread only; the unisolate runs happen on a worker.
class PhpVersionDeletion {
public:
    enum class Alert { None, ConfirmDeletion, ActiveVersion, SitesUsingVersion };

    struct AlertContent {
        QString title;
        QString message;
        QString button;            // "Delete", "OK" or "Unisolate and Delete"
        bool destructive = false;  // the button deletes
        bool cancellable = false;  // a cancel button stands beside it
    };

    PhpVersionDeletion(PhpVersion* php, std::shared_ptr<PhpVersionSites> sites);

    // Reads the stored active version ("none" when there is none) and the sites that use
    // this version, and picks the alert: the refusal for the active version, else the
    // sites warning when any site uses it, else the confirmation.
    Alert requestDelete();

    Alert alert() const { return m_alert; }
    AlertContent alertContent() const;
    // What the last requestDelete() found; kept until the next one.
    QString activeVersion() const { return m_activeVersion; }
    QList<PhpVersionSites::Site> sitesUsingVersion() const { return m_sitesUsingVersion; }

    // The alert closed without its destructive button.
    void dismissAlert() { m_alert = Alert::None; }

    // The destructive button of the alert shown: deletes the version (after unisolating
    // the sites, one after the other in list order, for the sites warning) and closes
    // the alert. For the refusal, or with no alert, it does nothing and returns false.
    // `finished` (optional) runs on the main thread after the update check that ends a
    // deletion.
    bool confirm(std::function<void()> finished = {});

private:
    static void deleteVersion(const QPointer<PhpVersion>& php, std::function<void()> finished);

    QPointer<PhpVersion> m_php;
    std::shared_ptr<PhpVersionSites> m_sites;
    QString m_version;
    Alert m_alert = Alert::None;
    QString m_activeVersion;
    QList<PhpVersionSites::Site> m_sitesUsingVersion;
};

} // namespace zenk
