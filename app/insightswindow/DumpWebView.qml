import QtQuick
import QtWebEngine
import Zenk.Ui
import Zenk.InsightsWindow

// The dumps page in a web view. The model decides what is loaded and which links may
// be followed.
WebEngineView {
    id: view
    required property DumpWebViewModel page

    settings.localContentCanAccessRemoteUrls: true
    settings.javascriptCanOpenWindows: false

    WebContentRequest {
        view: view
        request: view.page.loads
        html: view.page.html
        baseUrl: view.page.pageBaseUrl
        scripts: view.page.pendingScripts
        onScriptsTaken: (count) => view.page.scriptsTaken(count)
    }

    onNavigationRequested: (request) => {
        if (view.page.handleNavigation(request.url))
            request.reject()
        else
            request.accept()
    }
    onNewWindowRequested: (request) => view.page.handleNavigation(request.requestedUrl)
    onJavaScriptConsoleMessage: (level, message, lineNumber, sourceID) => view.page.reportConsoleMessage(level, message)

    Component.onCompleted: view.page.attach()
}
