import QtQuick
import QtWebEngine
import Zenk.Insights

// The dumps page in a web view. The model decides what is loaded and which links may
// be followed.
WebEngineView {
    id: view
    required property DumpWebViewModel page

    settings.localContentCanAccessRemoteUrls: true
    settings.javascriptCanOpenWindows: false

    Connections {
        target: view.page
        function onLoadRequested(html: string, baseUrl: url) { view.loadHtml(html, baseUrl) }
        function onJavaScriptRequested(script: string) { view.runJavaScript(script) }
    }

    onNavigationRequested: function(request) {
        if (view.page.handleNavigation(request.url))
            request.action = WebEngineNavigationRequest.IgnoreRequest
    }
    onNewWindowRequested: function(request) { view.page.handleNavigation(request.requestedUrl) }
    onJavaScriptConsoleMessage: (level, message, lineNumber, sourceID) => view.page.reportConsoleMessage(level, message)

    Component.onCompleted: view.page.attach()
}
