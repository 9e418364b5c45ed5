#include "siteswindow/inspector/web/WebSitePreviewRenderer.h"

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace zenk {

namespace {

// The previewed sites' console messages say nothing about the previews: they are dropped
// instead of filling the application's output.
class PreviewPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}
};

} // namespace

QString WebSitePreviewRenderer::noAnimationsScript()
{
    return QStringLiteral(
        "(function(){var s=document.createElement('style');"
        "s.textContent='*, *::before, *::after { transition: none !important; animation-duration: 0s !important; "
        "animation-delay: 0s !important; }';"
        "(document.head||document.documentElement).appendChild(s);})();");
}

WebSitePreviewRenderer::WebSitePreviewRenderer(QObject *parent)
    : SitePreviewRenderer(parent)
    , m_profile(new QWebEngineProfile(this)) // off the record: previews keep no cookies on disk
    , m_page(nullptr)
    , m_view(new QWebEngineView())
{
    m_profile->setHttpUserAgent(QStringLiteral("ZenkApplications"));
    QWebEngineScript script;
    script.setName(QStringLiteral("zenk-preview-no-animations"));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(noAnimationsScript());
    m_profile->scripts()->insert(script);
    m_page = new PreviewPage(m_profile, this);
    m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    m_view->setPage(m_page);
    m_view->setObjectName(QStringLiteral("SitePreviewCapture"));
    m_view->setWindowTitle(QStringLiteral("SitePreviewCapture"));
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    m_view->resize(SitePreviewSnapshotService::captureWidth, SitePreviewSnapshotService::captureHeight);
    m_view->show();
    connect(m_page, &QWebEnginePage::loadFinished, this, &SitePreviewRenderer::navigationFinished);
}

WebSitePreviewRenderer::~WebSitePreviewRenderer()
{
    m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
    delete m_view;
}

void WebSitePreviewRenderer::loadUrl(const QUrl &url)
{
    m_page->load(url);
}

void WebSitePreviewRenderer::loadHtml(const QString &html, const QUrl &baseUrl)
{
    m_page->setHtml(html, baseUrl);
}

void WebSitePreviewRenderer::snapshot(std::function<void(std::optional<QImage>)> done)
{
    // Let the compositor deliver the frame of the settled page before grabbing it.
    QTimer::singleShot(0, this, [this, done] {
        const QImage image = m_view->grab().toImage();
        if (image.isNull())
            done(std::nullopt);
        else
            done(image.convertToFormat(QImage::Format_RGB32));
    });
}

QUrl WebSitePreviewRenderer::currentUrl() const
{
    return m_page->url();
}

} // namespace zenk
