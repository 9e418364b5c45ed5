#include "runtimes/PhpVersionDeletion.h"

#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "platform/MainThread.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionActions.h"

#include <QStringList>
#include <QThreadPool>

namespace zenk {

namespace {

// The sites warning names at most this many sites and counts the rest.
constexpr qsizetype namedSites = 3;

const QString unisolateQuestion = QStringLiteral(
    "Would you like to unisolate these sites and delete the version? After unisolating, the sites will be served "
    "with the default PHP version.");

} // namespace

PhpVersionDeletion::PhpVersionDeletion(PhpVersion* php, std::shared_ptr<PhpVersionSites> sites)
    : m_php(php)
    , m_sites(std::move(sites))
    , m_version(php ? php->version() : QString())
{
    Q_ASSERT(m_sites);
}

PhpVersionDeletion::Alert PhpVersionDeletion::requestDelete()
{
    m_activeVersion = UserDefaults::stringValue(QStringLiteral("activeVersion")).value_or(QStringLiteral("none"));
    m_sitesUsingVersion = m_sites->sitesUsing(m_version);
    if (m_activeVersion == m_version)
        m_alert = Alert::ActiveVersion;
    else if (!m_sitesUsingVersion.isEmpty())
        m_alert = Alert::SitesUsingVersion;
    else
        m_alert = Alert::ConfirmDeletion;
    return m_alert;
}

PhpVersionDeletion::AlertContent PhpVersionDeletion::alertContent() const
{
    switch (m_alert) {
    case Alert::None:
        return {};
    case Alert::ConfirmDeletion:
        return {QStringLiteral("Confirm Deletion"),
                QStringLiteral("Are you sure you want to delete PHP version ") + m_version + QLatin1Char('?'),
                QStringLiteral("Delete"), true, true};
    case Alert::ActiveVersion:
        return {QStringLiteral("Cannot Delete Active Version"),
                QStringLiteral("You cannot delete the active PHP version (") + m_version
                    + QStringLiteral("). Please switch to a different version first."),
                QStringLiteral("OK"), false, false};
    case Alert::SitesUsingVersion: {
        QStringList names;
        for (const PhpVersionSites::Site& site : m_sitesUsingVersion.mid(0, namedSites))
            names << site.name;
        QString message = QStringLiteral("The following sites are using this PHP version: ")
                          + names.join(QStringLiteral(", "));
        const qsizetype rest = m_sitesUsingVersion.size() - names.size();
        if (rest > 0)
            message += QStringLiteral(", and ") + QString::number(rest) + QStringLiteral(" more. ");
        else
            message += QStringLiteral(". ");
        return {QStringLiteral("Cannot Delete PHP Version"), message + unisolateQuestion,
                QStringLiteral("Unisolate and Delete"), true, true};
    }
    }
    return {};
}

bool PhpVersionDeletion::confirm(std::function<void()> finished)
{
    const Alert alert = m_alert;
    if (alert != Alert::ConfirmDeletion && alert != Alert::SitesUsingVersion)
        return false;
    m_alert = Alert::None;
    if (alert == Alert::ConfirmDeletion) {
        deleteVersion(m_php, std::move(finished));
        return true;
    }
    // Each unisolate waits for the command-line tool; its outcome does not stop the
    // deletion.
    QThreadPool::globalInstance()->start(
        [php = m_php, sites = m_sitesUsingVersion, finished = std::move(finished)]() mutable {
            for (const PhpVersionSites::Site& site : sites)
                site.unisolate();
            runOnMain([php, finished = std::move(finished)]() mutable { deleteVersion(php, std::move(finished)); });
        });
    return true;
}

void PhpVersionDeletion::deleteVersion(const QPointer<PhpVersion>& php, std::function<void()> finished)
{
    auto afterwards = [php, finished = std::move(finished)]() mutable {
        // Posted from a fresh turn of the main loop, once the deletion has finished.
        runOnMain([php, finished = std::move(finished)] {
            AppEvents::shared().notify(QStringLiteral("PHPVersionDeleted"));
            if (!php) {
                if (finished)
                    finished();
                return;
            }
            PhpVersionActions::checkForUpdates(php, [finished](bool) {
                if (finished)
                    finished();
            });
        });
    };
    if (!php) {
        afterwards();
        return;
    }
    PhpVersionActions::remove(php, std::move(afterwards));
}

} // namespace zenk
