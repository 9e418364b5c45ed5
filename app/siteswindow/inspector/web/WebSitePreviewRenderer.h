#pragma once

#include "siteswindow/inspector/SitePreviewSnapshotService.h"

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace zenk {

// Renders preview pages in a web engine view of 1280 x 720, with CSS transitions and
// animations switched off and the product's user agent. Needs a QApplication on the
// offscreen platform: on a window system the view would be a window on screen, so only the
// renderer program (main.cpp here) makes one. Main thread.
class WebSitePreviewRenderer : public SitePreviewRenderer
{
    Q_OBJECT
public:
    explicit WebSitePreviewRenderer(QObject *parent = nullptr);
    ~WebSitePreviewRenderer() override;

    void loadUrl(const QUrl &url) override;
    void loadHtml(const QString &html, const QUrl &baseUrl) override;
    void snapshot(std::function<void(std::optional<QImage>)> done) override;
    QUrl currentUrl() const override;

    // The style sheet the page gets at document start.
    static QString noAnimationsScript();

private:
    QWebEngineProfile *m_profile;
    QWebEnginePage *m_page;
    QWebEngineView *m_view;
};

} // namespace zenk
