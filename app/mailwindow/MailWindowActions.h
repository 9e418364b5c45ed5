#pragma once

#include "capture/mail/MailViewModel.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#ifdef ZENK_MAIL_HAS_WEBENGINE
#include <QQuickWebEngineProfile>
#endif

namespace zenk {

class MailPartSchemeHandler;

// The mail types as QML sees them.
struct MailViewModelForeign {
    Q_GADGET
    QML_FOREIGN(zenk::MailViewModel)
    QML_NAMED_ELEMENT(MailViewModel)
    QML_UNCREATABLE("The mail window's model comes from the application")
};
struct MailListModelForeign {
    Q_GADGET
    QML_FOREIGN(zenk::MailListModel)
    QML_NAMED_ELEMENT(MailListModel)
    QML_UNCREATABLE("Rows of the mail view model")
};

// What the mail views ask of the desktop: the clipboard, opening files and links, the
// window's level, and the web profile of mail bodies (JavaScript off, every request
// that is not the mail's own HTML or one of its own inline parts blocked).
class MailWindowActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool webBodies READ webBodies CONSTANT)
    Q_PROPERTY(QUrl documentationUrl READ documentationUrl CONSTANT)
#ifdef ZENK_MAIL_HAS_WEBENGINE
    Q_PROPERTY(QQuickWebEngineProfile* webProfile READ webProfile CONSTANT)
#endif
public:
    explicit MailWindowActions(QObject* parent = nullptr) : QObject(parent) {}

    // Whether bodies are shown in a web view: on once QtWebEngine was initialised
    // before the application object (see enableWebBodies); off, the body row says so.
    // Turning it on registers the schemes of mail pages and their parts, which the web
    // engine accepts only before its first profile.
    static void enableWebBodies(bool enabled);
    bool webBodies() const;
    QUrl documentationUrl() const;
#ifdef ZENK_MAIL_HAS_WEBENGINE
    QQuickWebEngineProfile* webProfile();
#endif

    Q_INVOKABLE void copyText(const QString& text);
    // Opens the file with the desktop's application; false when it was refused.
    Q_INVOKABLE bool openFile(const QString& path);
    Q_INVOKABLE void openExternal(const QUrl& url);
    // The body's navigation: true keeps it; a clicked link goes to the desktop when its
    // scheme is http, https or mailto, and is refused (and logged) otherwise.
    Q_INVOKABLE bool keepNavigation(bool linkClicked, const QUrl& url);

    // The base a body page is loaded with so that its "cid:" references resolve to the
    // given parts ({contentId, contentType, path}, as the view model's detail lists them)
    // and to nothing else; releasePage forgets them when the page is replaced or gone.
    Q_INVOKABLE QUrl pageForParts(const QVariantList& parts);
    Q_INVOKABLE void releasePage(const QUrl& page);
    // The pages whose parts are still reachable.
    int pagesHeld() const;

private:
#ifdef ZENK_MAIL_HAS_WEBENGINE
    QQuickWebEngineProfile* m_profile = nullptr;
    MailPartSchemeHandler* m_parts = nullptr;
#endif
};

// What a mail body's web view loads: the body under a page of its own whose "cid:"
// references reach only its parts. The body and its parts change together when another
// mail is selected, so a change waits for the event loop and both make one load; the
// page before is released then, and the last one when the body goes.
class MailBodyPage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(zenk::MailWindowActions* actions READ actions WRITE setActions NOTIFY actionsChanged)
    Q_PROPERTY(QString bodyHtml READ bodyHtml WRITE setBodyHtml NOTIFY bodyChanged)
    Q_PROPERTY(QVariantList parts READ parts WRITE setParts NOTIFY bodyChanged)
    Q_PROPERTY(QUrl page READ page NOTIFY pageChanged)
    // Rises each time the view must load `bodyHtml` under `page`.
    Q_PROPERTY(int loads READ loads NOTIFY loadsChanged)
public:
    explicit MailBodyPage(QObject* parent = nullptr);
    ~MailBodyPage() override;

    MailWindowActions* actions() const { return m_actions; }
    void setActions(MailWindowActions* actions);
    QString bodyHtml() const { return m_bodyHtml; }
    void setBodyHtml(const QString& html);
    QVariantList parts() const { return m_parts; }
    void setParts(const QVariantList& parts);
    QUrl page() const { return m_page; }
    int loads() const { return m_loads; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void actionsChanged();
    void bodyChanged();
    void pageChanged();
    void loadsChanged();

private:
    void load();

    QPointer<MailWindowActions> m_actions;
    QString m_bodyHtml;
    QVariantList m_parts;
    QUrl m_page;
    int m_loads = 0;
    QTimer m_reload;
};

} // namespace zenk
