#pragma once

#include "sites/KestroSite.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <optional>

namespace zenk {

class SiteFaviconStore;

// A site's favicon tile as a view shows it: the site's initial until the store finds
// its icon, then the icon. The lookup starts with load() and its answer is dropped when
// the model has gone. Without a store nothing is looked up and the initial stays.
// Main thread.
class SiteFaviconViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString initial READ initial NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(QString siteId READ siteId CONSTANT)

public:
    SiteFaviconViewModel(KestroSitePtr site, SiteFaviconStore *store, QObject *parent = nullptr);

    // The first character of a site's name in upper case; "" for an empty name.
    static QString initialFor(const QString &name);

    QString initial() const { return initialFor(m_site->site()); }
    bool hasImage() const { return m_image.has_value(); }
    const std::optional<QImage> &image() const { return m_image; }
    QString siteId() const { return m_siteId; }
    // Asks the store once; later calls do nothing.
    void load();

signals:
    void changed();

private:
    KestroSitePtr m_site;
    QString m_siteId;
    QPointer<SiteFaviconStore> m_store;
    std::optional<QImage> m_image;
    bool m_started = false;
};

} // namespace zenk
