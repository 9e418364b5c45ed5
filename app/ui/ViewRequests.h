#pragma once

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// The bridges between a view model's requests and the items that carry them out. A model
// keeps a counter per request and raises it; the bridge performs the action each time the
// counter changes after the scene is complete, never for the value it starts with. The
// views thus hold no script: they bind the counter and name the item.
class ViewRequest : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    Q_PROPERTY(int request READ request WRITE setRequest NOTIFY requestChanged)

public:
    using QObject::QObject;
    int request() const { return m_request; }
    void setRequest(int request);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void requestChanged();

protected:
    bool complete() const { return m_complete; }
    virtual void perform() = 0;

private:
    int m_request = 0;
    bool m_complete = false;
};

// Evaluates a fixed expression over the scope object's properties in its own QML context.
// The methods that take script arguments (Loader.setSource, Menu.popup) need a calling
// context: a relative source is resolved against the file that declares the request.
// False, with a warning, when there is no context or the call failed.
bool evaluateInScope(QObject* scope, const QString& expression);

// Gives the target the active focus on `request`, takes its focus away on `releaseRequest`.
class FocusRequest : public zenk::ViewRequest {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(int releaseRequest READ releaseRequest WRITE setReleaseRequest NOTIFY releaseRequestChanged)

public:
    using ViewRequest::ViewRequest;
    QQuickItem* target() const { return m_target; }
    void setTarget(QQuickItem* target);
    int releaseRequest() const { return m_releaseRequest; }
    void setReleaseRequest(int request);

signals:
    void targetChanged();
    void releaseRequestChanged();

protected:
    void perform() override;

private:
    QPointer<QQuickItem> m_target;
    int m_releaseRequest = 0;
};

// Positions a ListView at `index` with `mode` (a ListView.PositionMode), or at its
// beginning when `index` is below zero.
class ListPositionRequest : public zenk::ViewRequest {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)

public:
    using ViewRequest::ViewRequest;
    QQuickItem* view() const { return m_view; }
    void setView(QQuickItem* view);
    int index() const { return m_index; }
    void setIndex(int index);
    int mode() const { return m_mode; }
    void setMode(int mode);

signals:
    void viewChanged();
    void indexChanged();
    void modeChanged();

protected:
    void perform() override;

private:
    QPointer<QQuickItem> m_view;
    int m_index = -1;
    int m_mode = 0;
};

// Scrolls a Flickable back to the top of its content.
class ScrollTopRequest : public zenk::ViewRequest {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)

public:
    using ViewRequest::ViewRequest;
    QQuickItem* flickable() const { return m_flickable; }
    void setFlickable(QQuickItem* flickable);

signals:
    void flickableChanged();

protected:
    void perform() override;

private:
    QPointer<QQuickItem> m_flickable;
};

// Calls a method without arguments on the target (a Timer's restart, a Menu's popup).
class InvokeRequest : public zenk::ViewRequest {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString method READ method WRITE setMethod NOTIFY methodChanged)

public:
    using ViewRequest::ViewRequest;
    QObject* target() const { return m_target; }
    void setTarget(QObject* target);
    QString method() const { return m_method; }
    void setMethod(const QString& method);

signals:
    void targetChanged();
    void methodChanged();

protected:
    void perform() override;

private:
    QPointer<QObject> m_target;
    QString m_method;
};

// Loads `source` with the initial `properties` into a Loader once the scene is complete
// and again on each request, so every request makes the view anew.
class LoaderRequest : public zenk::ViewRequest {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* loader READ loader WRITE setLoader NOTIFY loaderChanged)
    Q_PROPERTY(QVariant source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QVariantMap properties READ properties WRITE setProperties NOTIFY propertiesChanged)

public:
    using ViewRequest::ViewRequest;
    QQuickItem* loader() const { return m_loader; }
    void setLoader(QQuickItem* loader);
    QVariant source() const { return m_source; }
    void setSource(const QVariant& source);
    QVariantMap properties() const { return m_properties; }
    void setProperties(const QVariantMap& properties);

    void componentComplete() override;

signals:
    void loaderChanged();
    void sourceChanged();
    void propertiesChanged();

protected:
    void perform() override;

private:
    QPointer<QQuickItem> m_loader;
    QVariant m_source;
    QVariantMap m_properties;
};

// Feeds a web view: `loadHtml(html, baseUrl)` on each request, and `runJavaScript` for
// every script in `scripts`, in order. The model keeps its scripts until it hears
// `scriptsTaken(count)`: then it drops that many from the front of its list, so scripts
// that arrive together, or before the view is complete, are all run once.
class WebContentRequest : public zenk::ViewRequest {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
    Q_PROPERTY(QUrl baseUrl READ baseUrl WRITE setBaseUrl NOTIFY baseUrlChanged)
    Q_PROPERTY(QStringList scripts READ scripts WRITE setScripts NOTIFY scriptsChanged)

public:
    using ViewRequest::ViewRequest;
    QObject* view() const { return m_view; }
    void setView(QObject* view);
    QString html() const { return m_html; }
    void setHtml(const QString& html);
    QUrl baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QUrl& url);
    QStringList scripts() const { return m_scripts; }
    void setScripts(const QStringList& scripts);

    void componentComplete() override;

signals:
    void viewChanged();
    void htmlChanged();
    void baseUrlChanged();
    void scriptsChanged();
    void scriptsTaken(int count);

protected:
    void perform() override;

private:
    Q_INVOKABLE void runScripts();
    // The view's load ended (or changed): the scripts held for the new page may run.
    Q_INVOKABLE void viewLoadingChanged();

    QPointer<QObject> m_view;
    QMetaObject::Connection m_loadingConnection;
    QString m_html;
    QUrl m_baseUrl;
    QStringList m_scripts;
    bool m_drainQueued = false;
    // Scripts sent after a page wait until the view has loaded it: run earlier, they would
    // run in the page being replaced, or in an empty one, before its functions exist.
    bool m_awaitingLoad = false;
};

// Tells when the user (or the system) asks the window to close.
class WindowClosingWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)

public:
    using QObject::QObject;
    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);

signals:
    void windowChanged();
    void closing();

private:
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_connection;
};

} // namespace zenk
