#include "ViewRequests.h"

#include <QMetaMethod>
#include <QQmlContext>
#include <QQmlExpression>

namespace zenk {

void ViewRequest::setRequest(int request)
{
    if (m_request == request)
        return;
    m_request = request;
    emit requestChanged();
    // The value a binding starts with is not a request: only later changes are.
    if (m_complete)
        perform();
}

void ViewRequest::componentComplete() { m_complete = true; }

bool evaluateInScope(QObject* scope, const QString& expression)
{
    QQmlContext* context = qmlContext(scope);
    if (!context)
        return false;
    QQmlExpression call(context, scope, expression);
    call.evaluate();
    if (call.hasError()) {
        qWarning("%s", qPrintable(call.error().toString()));
        return false;
    }
    return true;
}

void FocusRequest::setTarget(QQuickItem* target)
{
    if (m_target == target)
        return;
    m_target = target;
    emit targetChanged();
}

void FocusRequest::setReleaseRequest(int request)
{
    if (m_releaseRequest == request)
        return;
    m_releaseRequest = request;
    emit releaseRequestChanged();
    if (complete() && m_target)
        m_target->setFocus(false);
}

void FocusRequest::perform()
{
    if (m_target)
        m_target->forceActiveFocus();
}

void ListPositionRequest::setView(QQuickItem* view)
{
    if (m_view == view)
        return;
    m_view = view;
    emit viewChanged();
}

void ListPositionRequest::setIndex(int index)
{
    if (m_index == index)
        return;
    m_index = index;
    emit indexChanged();
}

void ListPositionRequest::setMode(int mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void ListPositionRequest::perform()
{
    if (!m_view)
        return;
    if (m_index < 0)
        QMetaObject::invokeMethod(m_view, "positionViewAtBeginning");
    else
        QMetaObject::invokeMethod(m_view, "positionViewAtIndex", Q_ARG(int, m_index), Q_ARG(int, m_mode));
}

void ScrollTopRequest::setFlickable(QQuickItem* flickable)
{
    if (m_flickable == flickable)
        return;
    m_flickable = flickable;
    emit flickableChanged();
}

void ScrollTopRequest::perform()
{
    if (m_flickable)
        m_flickable->setProperty("contentY", m_flickable->property("originY"));
}

void InvokeRequest::setTarget(QObject* target)
{
    if (m_target == target)
        return;
    m_target = target;
    emit targetChanged();
}

void InvokeRequest::setMethod(const QString& method)
{
    if (m_method == method)
        return;
    m_method = method;
    emit methodChanged();
}

void InvokeRequest::perform()
{
    if (m_target)
        evaluateInScope(this, QStringLiteral("target[method]()"));
}

void LoaderRequest::setLoader(QQuickItem* loader)
{
    if (m_loader == loader)
        return;
    m_loader = loader;
    emit loaderChanged();
}

void LoaderRequest::setSource(const QVariant& source)
{
    if (m_source == source)
        return;
    m_source = source;
    emit sourceChanged();
}

void LoaderRequest::setProperties(const QVariantMap& properties)
{
    if (m_properties == properties)
        return;
    m_properties = properties;
    emit propertiesChanged();
}

void LoaderRequest::componentComplete()
{
    ViewRequest::componentComplete();
    perform();
}

void LoaderRequest::perform()
{
    if (m_loader)
        evaluateInScope(this, QStringLiteral("loader.setSource(source, properties)"));
}

void WebContentRequest::setView(QObject* view)
{
    if (m_view == view)
        return;
    disconnect(m_loadingConnection);
    m_awaitingLoad = false;
    m_view = view;
    // A web view tells when a load ends through loadingChanged (its `loading` property);
    // a view without it runs the scripts at once.
    if (view) {
        const QMetaObject* meta = view->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name() == "loadingChanged") {
                m_loadingConnection = connect(view, method, this,
                                              metaObject()->method(metaObject()->indexOfMethod("viewLoadingChanged()")));
                break;
            }
        }
    }
    emit viewChanged();
    if (complete())
        runScripts();
}

void WebContentRequest::viewLoadingChanged()
{
    if (!m_awaitingLoad || !m_view || m_view->property("loading").toBool())
        return;
    m_awaitingLoad = false;
    runScripts();
}

void WebContentRequest::setHtml(const QString& html)
{
    if (m_html == html)
        return;
    m_html = html;
    emit htmlChanged();
}

void WebContentRequest::setBaseUrl(const QUrl& url)
{
    if (m_baseUrl == url)
        return;
    m_baseUrl = url;
    emit baseUrlChanged();
}

void WebContentRequest::setScripts(const QStringList& scripts)
{
    if (m_scripts == scripts)
        return;
    m_scripts = scripts;
    emit scriptsChanged();
    // Not from inside the binding that set the list: the model's answer changes that list
    // again. Scripts that arrive in one turn are run together on the next.
    if (complete() && !m_scripts.isEmpty() && !m_drainQueued) {
        m_drainQueued = true;
        QMetaObject::invokeMethod(this, &WebContentRequest::runScripts, Qt::QueuedConnection);
    }
}

void WebContentRequest::componentComplete()
{
    ViewRequest::componentComplete();
    runScripts();
}

void WebContentRequest::perform()
{
    // The scripts that came before this page run first, in the order the model gave them.
    runScripts();
    if (!m_view)
        return;
    if (!QMetaObject::invokeMethod(m_view, "loadHtml", Q_ARG(QString, m_html), Q_ARG(QUrl, m_baseUrl))) {
        qWarning("WebContentRequest: %s cannot load HTML", m_view->metaObject()->className());
        return;
    }
    m_awaitingLoad = bool(m_loadingConnection);
}

void WebContentRequest::runScripts()
{
    m_drainQueued = false;
    if (!m_view || m_scripts.isEmpty() || m_awaitingLoad)
        return;
    // Every script held now runs before the model hears how many were taken; it drops
    // them and keeps any that came meanwhile for the next drain.
    const QStringList taken = m_scripts;
    for (const QString& script : taken) {
        if (!QMetaObject::invokeMethod(m_view, "runJavaScript", Q_ARG(QString, script)))
            qWarning("WebContentRequest: %s cannot run scripts", m_view->metaObject()->className());
    }
    emit scriptsTaken(int(taken.size()));
}

void WindowClosingWatch::setWindow(QQuickWindow* window)
{
    if (m_window == window)
        return;
    disconnect(m_connection);
    m_window = window;
    if (window)
        // The close event's type is private to Qt Quick: the signal is joined by its name.
        m_connection = connect(window, SIGNAL(closing(QQuickCloseEvent*)), this, SIGNAL(closing()));
    emit windowChanged();
}

} // namespace zenk
