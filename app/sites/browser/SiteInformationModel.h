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
// Fetched each time the view appears; a spinner until the answer arrives.
class SiteInformationModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(bool hasSections READ hasSections NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
    Q_PROPERTY(QString emptyHelp READ emptyHelp CONSTANT)
    Q_PROPERTY(QString linkTitle READ linkTitle CONSTANT)
    Q_PROPERTY(QString linkUrl READ linkUrl CONSTANT)
    Q_PROPERTY(QString emptyHelpRichText READ emptyHelpRichText CONSTANT)
    // The section is folded away until opened; while open it fetches again whenever the
    // selected site's name changes.
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)

public:
    // Blocking: runs the tool for a site (off the main thread).
    using Fetch = std::function<QJsonObject(const KestroSitePtr&)>;
    explicit SiteInformationModel(SitesViewModel& sites, QObject* parent = nullptr);
    void setFetch(Fetch fetch) { m_fetch = std::move(fetch); }

    bool loading() const { return m_loading; }
    QVariantList sections() const;
    bool hasSections() const { return !m_sections.isEmpty(); }
    QList<siteinfo::Section> sectionList() const { return m_sections; }
    QString emptyTitle() const { return siteinfo::emptyTitle(); }
    QString emptyHelp() const { return siteinfo::emptyHelp(); }
    QString linkTitle() const { return siteinfo::driversLinkTitle(); }
    QString linkUrl() const { return siteinfo::driversLinkUrl(); }
    QString emptyHelpRichText() const { return siteinfo::emptyHelpRichText(); }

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

    SitesViewModel& m_sites;
    Fetch m_fetch;
    bool m_loading = true;
    bool m_expanded = false;
    // The selected site's name when last seen: a change of it is what fetches again.
    QString m_siteName;
    QList<siteinfo::Section> m_sections;
    quint64 m_generation = 0;
};

} // namespace zenk
