/*
 * Carries out what the mail windows ask of the desktop: copying text, opening files and links, and
 * supplying a web profile for mail bodies. A process-wide switch decides whether a new profile may
 * be created. Requests made through that profile and navigations within a body go through two
 * separate checks, one in the request interceptor and one in keepNavigation.
 */
#include "MailWindowActions.h"

#include "capture/mail/MailPresentation.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

#ifdef ZENK_MAIL_HAS_WEBENGINE
#include <QQuickWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#endif

#include <atomic>
#include <cstdio>

namespace zenk {

namespace {

std::atomic<bool> g_webBodies{false};

void printLine(const QString& line)
{
    // The newline joins the text before the single write, and the flush makes the line appear at
    // once even when standard output is a pipe.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

#ifdef ZENK_MAIL_HAS_WEBENGINE
class MailRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!mailBodyAllowsRequest(info.requestUrl())) info.block(true);
    }
};
#endif

} // namespace

void MailWindowActions::enableWebBodies(bool enabled)
{
#ifdef ZENK_MAIL_HAS_WEBENGINE
    g_webBodies = enabled;
#else
    g_webBodies = false;
    Q_UNUSED(enabled);
#endif
}

QUrl MailWindowActions::documentationUrl() const
{
    return mailDocumentationUrl();
}

bool MailWindowActions::webBodies() const
{
    return g_webBodies;
}

#ifdef ZENK_MAIL_HAS_WEBENGINE
QQuickWebEngineProfile* MailWindowActions::webProfile()
{
    // Created on the first call made while the switch is on, then reused. Turning the switch off
    // later does not withdraw a profile that already exists.
    if (!m_profile && g_webBodies) {
        // An off-the-record profile of its own: the dumps page and other views keep theirs.
        auto* profile = new QQuickWebEngineProfile(this);
        profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
        // The profile is the interceptor's parent, so the two are destroyed together.
        profile->setUrlRequestInterceptor(new MailRequestInterceptor(profile));
        m_profile = profile;
    }
    return m_profile;
}
#endif

void MailWindowActions::copyText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

bool MailWindowActions::openFile(const QString& path)
{
    // An empty path fails here without reaching the desktop.
    const bool opened = !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    printLine(opened ? QStringLiteral("File opened successfully") : QStringLiteral("Failed to open file"));
    return opened;
}

void MailWindowActions::openExternal(const QUrl& url)
{
    if (url.isValid()) QDesktopServices::openUrl(url);
}

bool MailWindowActions::keepNavigation(bool linkClicked, const QUrl& url)
{
    // Only this case lets the view navigate. A link handed to the desktop still returns false, so
    // the mail stays on display.
    if (mailBodyKeepsNavigation(linkClicked, url)) return true;
    if (mailLinkOpensOnDesktop(url))
        openExternal(url);
    else  // the scheme only: the rest of a mail's link may carry a token
        printLine(QStringLiteral("Not opening a link of a mail: only http, https and mailto links open outside the mail "
                                 "(this one is \"%1:\")")
                      .arg(url.scheme()));
    return false;
}

} // namespace zenk
