#pragma once

#include "SiteInformation.h"
#include "sites/KestroSite.h"

#include <QObject>
#include <QVariantList>

#include <functional>

namespace zenk {

class SitesViewModel;

// The selected site's information from the command-line tool, as sections of rows
// ({label, kind, text, shown}: `shown` is what the value column shows).
// Fetched when the section opens; a spinner while a fetch runs, which ends with the
// answer or, when the tool does not answer within the time limit, with the empty state
// saying so.
class SiteInformationModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(bool hasSections READ hasSections NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
    Q_PROPERTY(QString emptyHelp READ emptyHelp CONSTANT)
    Q_PROPERTY(QString linkTitle READ linkTitle CONSTANT)
    Q_PROPERTY(QString linkUrl READ linkUrl CONSTANT)
    Q_PROPERTY(QString emptyHelpRichText READ emptyHelpRichText NOTIFY changed)
    // The section is folded away until opened; while open it fetches again whenever the
    // selected site's name changes.
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)

public:
    // Blocking: runs the tool for a site (off the main thread).
    using Fetch = std::function<QJsonObject(const KestroSitePtr&)>;
    // How long a fetch may run before the spinner gives way to the empty state.
    static constexpr int defaultTimeLimitMs = 30000;
    explicit SiteInformationModel(SitesViewModel& sites, QObject* parent = nullptr);
    void setFetch(Fetch fetch) { m_fetch = std::move(fetch); }
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

    bool loading() const { return m_loading; }
    QVariantList sections() const;
    bool hasSections() const { return !m_sections.isEmpty(); }
    QList<siteinfo::Section> sectionList() const { return m_sections; }
    QString emptyTitle() const { return siteinfo::emptyTitle(); }
    QString emptyHelp() const { return siteinfo::emptyHelp(); }
    QString linkTitle() const { return siteinfo::driversLinkTitle(); }
    QString linkUrl() const { return siteinfo::driversLinkUrl(); }
    // The documentation link, or why nothing came when the tool did not answer in time.
    QString emptyHelpRichText() const;
    bool timedOut() const { return m_timedOut; }

    // The view came on screen: fetch for the current selection.
    Q_INVOKABLE void load();
    bool expanded() const { return m_expanded; }
    // Opens or folds the section; opening fetches.
    Q_INVOKABLE void toggleExpanded();

signals:
    void changed();
    void loaded();
    void expandedChanged();

private:
    void selectionChanged();
    void giveUp(quint64 generation);

    SitesViewModel& m_sites;
    Fetch m_fetch;
    // Nothing runs until the section is opened: a spinner that starts out running would
    // keep the window rendering while the section is folded away.
    bool m_loading = false;
    bool m_timedOut = false;
    int m_timeLimitMs = defaultTimeLimitMs;
    bool m_expanded = false;
    // The selected site's name when last seen: a change of it is what fetches again.
    QString m_siteName;
    QList<siteinfo::Section> m_sections;
    quint64 m_generation = 0;
};

} // namespace zenk
