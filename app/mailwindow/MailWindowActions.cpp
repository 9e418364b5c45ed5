/*
 * Opens links and files of mails on the desktop and gives each mail body a page address that
 * reaches only its own inline parts. MailBodyPage collects property changes and asks
 * MailWindowActions for a page; that stores the parts in the scheme handler under a random token,
 * and the body's part requests are later looked up by the token in their origin. enableWebBodies
 * has to run before the first profile exists. In a build without the web engine, pageForParts
 * returns an empty address and releasePage does nothing.
 */
#include "MailWindowActions.h"

#include "capture/mail/MailPresentation.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

#ifdef ZENK_MAIL_HAS_WEBENGINE
#include <QFile>
#include <QHash>
#include <QQuickWebEngineProfile>
#include <QUuid>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#endif

#include <atomic>
#include <cstdio>

namespace zenk {

namespace {

// Read when the profile is first wanted; switching it off later does not take away a profile
// already made.
std::atomic<bool> g_webBodies{false};

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

#ifdef ZENK_MAIL_HAS_WEBENGINE
// This filter sees only the address asked for; which page may have which part is decided later, in
// MailPartSchemeHandler.
class MailRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!mailBodyAllowsRequest(info.requestUrl())) info.block(true);
    }
};

// The static initialiser runs once, so enabling bodies again does not register the schemes twice.
// Path syntax suits part addresses, which have no host: the whole Content-ID is the path.
void registerMailSchemes()
{
    static const bool registered = [] {
        QWebEngineUrlScheme part{QByteArray(mailPartScheme)};
        part.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(part);
        // A host names the page, so the page's requests carry it as their origin.
        QWebEngineUrlScheme page{QByteArray(mailPageScheme)};
        page.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        QWebEngineUrlScheme::registerScheme(page);
        return true;
    }();
    Q_UNUSED(registered);
}
#endif

} // namespace

#ifdef ZENK_MAIL_HAS_WEBENGINE
// Serves "cid:" requests of body pages: a page's origin ("zenk-mail://<token>") names the
// parts of the one mail it shows, and a request is answered with the file of the part
// whose Content-ID it names. Whatever else asks (another page, another Content-ID, a
// load of a mail page itself) gets nothing. Main thread only.
class MailPartSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    // The file at path is opened only when the page asks for it, so it must still exist then.
    struct Part {
        QString contentType, path;
    };
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // An Id128 token is 32 lower-case hex digits with no braces or dashes. It therefore survives
    // as a URL host, which QUrl lower-cases, and still equals its key in m_pages when remove and
    // requestStarted look it up.
    QUrl add(QHash<QString, Part> parts)
    {
        const QString token = QUuid::createUuid().toString(QUuid::Id128);
        m_pages.insert(token, std::move(parts));
        QUrl page;
        page.setScheme(QString::fromLatin1(mailPageScheme));
        page.setHost(token);
        page.setPath(QStringLiteral("/"));
        return page;
    }
    void remove(const QUrl& page) { m_pages.remove(page.host()); }
    int pageCount() const { return int(m_pages.size()); }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        // The initiator is the origin of the page that asks, not the address asked for. The page
        // iterator is tested against the end before it is dereferenced below.
        const auto page = m_pages.constFind(job->initiator().host());
        if (url.scheme() != QLatin1String(mailPartScheme) || job->initiator().scheme() != QLatin1String(mailPageScheme)
            || page == m_pages.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        // The path is decoded to match the plain Content-ID: cid:logo%40mail finds the part
        // "logo@mail".
        const auto part = page->constFind(url.path(QUrl::FullyDecoded));
        if (part == page->constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The job reads the file after this method returns, so the file is the job's child and is
        // deleted with it.
        auto* file = new QFile(part->path, job);
        if (!file->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QByteArray type = part->contentType.isEmpty() ? QByteArray("application/octet-stream") : part->contentType.toUtf8();
        job->reply(type, file);
    }

private:
    QHash<QString, QHash<QString, Part>> m_pages;
};
#endif

void MailWindowActions::enableWebBodies(bool enabled)
{
#ifdef ZENK_MAIL_HAS_WEBENGINE
    if (enabled) registerMailSchemes();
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
    // The profile is made on first use and stays null while bodies are off, so a later call can
    // still make it. The handler is a child of the profile and the profile a child of this object,
    // so they go together.
    if (!m_profile && g_webBodies) {
        // An off-the-record profile of its own: the dumps page and other views keep theirs.
        auto* profile = new QQuickWebEngineProfile(this);
        profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
        profile->setUrlRequestInterceptor(new MailRequestInterceptor(profile));
        m_parts = new MailPartSchemeHandler(profile);
        profile->installUrlSchemeHandler(QByteArray(mailPartScheme), m_parts);
        // Pages of this scheme are only ever loaded from their HTML: a navigation to one
        // (a form's target, say) finds nothing.
        profile->installUrlSchemeHandler(QByteArray(mailPageScheme), m_parts);
        m_profile = profile;
    }
    return m_profile;
}
#endif

QUrl MailWindowActions::pageForParts(const QVariantList& parts)
{
#ifdef ZENK_MAIL_HAS_WEBENGINE
    // The call to webProfile also creates m_parts when it is the first one.
    if (!webProfile() || !m_parts) return {};
    QHash<QString, MailPartSchemeHandler::Part> byContentId;
    for (const QVariant& entry : parts) {
        const QVariantMap part = entry.toMap();
        const QString contentId = part.value(QStringLiteral("contentId")).toString();
        // A part without a Content-ID cannot be referenced and is left out; of two with the same
        // one, the first wins. A mail with no usable parts still gets a page of its own.
        if (!contentId.isEmpty() && !byContentId.contains(contentId))
            byContentId.insert(contentId, {part.value(QStringLiteral("contentType")).toString(),
                                           part.value(QStringLiteral("path")).toString()});
    }
    return m_parts->add(std::move(byContentId));
#else
    Q_UNUSED(parts);
    return {};
#endif
}

void MailWindowActions::releasePage(const QUrl& page)
{
#ifdef ZENK_MAIL_HAS_WEBENGINE
    // An empty or unknown page matches no token and is ignored, so callers need not check before
    // releasing.
    if (m_parts) m_parts->remove(page);
#else
    Q_UNUSED(page);
#endif
}

int MailWindowActions::pagesHeld() const
{
#ifdef ZENK_MAIL_HAS_WEBENGINE
    return m_parts ? m_parts->pageCount() : 0;
#else
    return 0;
#endif
}

// Starting a running timer only restarts it, so setting the HTML and the parts in one turn of the
// event loop gives one load, and loads rises by 1 instead of 2.
MailBodyPage::MailBodyPage(QObject* parent) : QObject(parent)
{
    m_reload.setSingleShot(true);
    m_reload.setInterval(0);
    connect(&m_reload, &QTimer::timeout, this, &MailBodyPage::load);
}

MailBodyPage::~MailBodyPage()
{
    // The pointer is null if the actions object went first; its pages went with it.
    if (m_actions)
        m_actions->releasePage(m_page);
}

void MailBodyPage::setActions(MailWindowActions* actions)
{
    if (m_actions == actions)
        return;
    // Only the old actions object knows this page's token, so it is released there. m_page keeps
    // the old address until load, whose release on the new object then finds nothing.
    if (m_actions)
        m_actions->releasePage(m_page);
    m_actions = actions;
    emit actionsChanged();
    m_reload.start();
}

void MailBodyPage::setBodyHtml(const QString& html)
{
    if (m_bodyHtml == html)
        return;
    m_bodyHtml = html;
    emit bodyChanged();
    m_reload.start();
}

void MailBodyPage::setParts(const QVariantList& parts)
{
    if (m_parts == parts)
        return;
    m_parts = parts;
    emit bodyChanged();
    m_reload.start();
}

void MailBodyPage::componentComplete() { m_reload.start(); }

// The order matters: m_page is new before loads rises, so a view reacting to loads reads the right
// base address. The previous page is released last, so its parts stay reachable until the change
// has been announced. Without actions, the page and the count stay as they are.
void MailBodyPage::load()
{
    if (!m_actions)
        return;
    const QUrl previous = m_page;
    m_page = m_actions->pageForParts(m_parts);
    emit pageChanged();
    ++m_loads;
    emit loadsChanged();
    m_actions->releasePage(previous);
}

void MailWindowActions::copyText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

bool MailWindowActions::openFile(const QString& path)
{
    const bool opened = !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    printLine(opened ? QStringLiteral("File opened successfully") : QStringLiteral("Failed to open file"));
    return opened;
}

void MailWindowActions::openExternal(const QUrl& url)
{
    if (url.isValid()) QDesktopServices::openUrl(url);
}

// False tells the view not to follow the link, whether it was opened on the desktop or refused, so
// the mail stays in place.
bool MailWindowActions::keepNavigation(bool linkClicked, const QUrl& url)
{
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
