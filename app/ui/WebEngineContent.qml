import QtQuick
import QtWebEngine

// The web view behind SimpleWebView and CustomWebView (loaded only when the engine is
// available): shows `html` and reports the page's content height.
//   html: loaded as HTML with no base URL on every change
WebEngineView {
    id: web
    objectName: "webEngineContent"
    property string html
    onHtmlChanged: web.loadHtml(web.html)
    Component.onCompleted: web.loadHtml(web.html)
}
