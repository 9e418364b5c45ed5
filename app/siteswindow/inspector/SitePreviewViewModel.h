#pragma once

#include "sites/KestroSite.h"

#include <QImage>
#include <QObject>
#include <optional>

namespace zenk {

// A site's picture as a view shows it: the cached preview at once, a capture when
// allowed, the fallbacks (placeholder spinner, driver thumbnail, static thumbnail) and
// the regenerate action. Every spinner ends: a capture that gives nothing, or that has
// not finished within the time limit, leaves the fallback with the reason there is no
// preview (a picture that still arrives later replaces it); a driver lookup that has not
// answered within the limit leaves the thumbnail without a driver. A site whose folder
// name cannot be an address has no page to capture: its fallback shows at once with the
// sentence the lists show for it (the reason and the name to rename it to). Main thread.
class SitePreviewViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture NOTIFY changed)
    Q_PROPERTY(QString imageSource READ imageSource NOTIFY changed)
    Q_PROPERTY(bool isLoadingPreview READ isLoadingPreview NOTIFY changed)
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY changed)
    Q_PROPERTY(bool showsRefreshButton READ showsRefreshButton NOTIFY changed)
    Q_PROPERTY(double refreshOpacity READ refreshOpacity NOTIFY changed)
    Q_PROPERTY(bool driverLoading READ driverLoading NOTIFY changed)
    Q_PROPERTY(QString driverIcon READ driverIcon NOTIFY changed)
    Q_PROPERTY(QString driverCaption READ driverCaption NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString reason READ reason NOTIFY changed)
    Q_PROPERTY(QString refreshHelp READ refreshHelp CONSTANT)

public:
    // How long the spinner waits for a capture (queued behind others included) and for the
    // driver lookup.
    static constexpr int defaultTimeLimitMs = 30000;

    SitePreviewViewModel(KestroSitePtr site, bool capturePreviews, bool detectDriverFallback, bool allowsManualRefresh,
                         QObject *parent = nullptr);
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

    // "image", "placeholder", "driver" or "static".
    QString picture() const;
    bool hasImage() const { return m_image.has_value(); }
    const std::optional<QImage> &image() const { return m_image; }
    QString imageSource() const;
    bool isLoadingPreview() const { return m_loading; }
    bool hovering() const { return m_hovering; }
    void setHovering(bool value);
    bool showsRefreshButton() const { return m_allowsManualRefresh && m_hovering; }
    double refreshOpacity() const { return m_loading ? 0.55 : 1.0; }
    bool driverLoading() const { return m_driverLoading; }
    QString driver() const { return m_driver; }
    QString driverIcon() const;
    QString driverCaption() const;
    // The fallback's caption: "Torvane" for the static thumbnail, the driver's otherwise;
    // none for a site without an address, which no thumbnail stands for.
    QString caption() const;
    QString refreshHelp() const { return QStringLiteral("Regenerate preview"); }
    // "No preview: ..." while a fallback shows because a capture gave nothing or ran out
    // of time; the site's address problem for a site without an address; empty otherwise.
    QString reason() const;

    // On appear: the cached picture, then the loading task.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void regenerate();
    // A caption from a driver class name: every "KestroDriver" removed.
    static QString captionForDriver(const QString &driver);

signals:
    void changed();
    void loadFinished();

private:
    void runTask();
    void lookUpDriver();
    void startDeadline();
    void deadlinePassed(quint64 task);
    void finishLoading(const QString &failure);

    KestroSitePtr m_site;
    bool m_capturePreviews;
    bool m_detectDriverFallback;
    bool m_allowsManualRefresh;
    std::optional<QImage> m_image;
    QString m_imageKey;
    quint64 m_revision = 0;
    bool m_loading = false;
    bool m_hovering = false;
    quint64 m_task = 0;
    bool m_driverLoading = true;
    bool m_driverLookupStarted = false;
    QString m_driver;
    int m_timeLimitMs = defaultTimeLimitMs;
    QString m_failure;
};

// The dashboard card's picture: a placeholder until the card has been on screen, then a
// preview view model (capture on, no driver fallback, no refresh button), dropped again
// when the card leaves the screen.
class HeroSitePreview : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible WRITE setVisible NOTIFY changed)
    Q_PROPERTY(QObject *preview READ previewObject NOTIFY changed)

public:
    HeroSitePreview(KestroSitePtr site, QObject *parent = nullptr);
    bool isVisible() const { return m_preview != nullptr; }
    void setVisible(bool visible);
    SitePreviewViewModel *preview() const { return m_preview; }
    QObject *previewObject() const { return m_preview; }

signals:
    void changed();

private:
    KestroSitePtr m_site;
    SitePreviewViewModel *m_preview = nullptr;
};

} // namespace zenk
