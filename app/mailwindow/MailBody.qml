import QtQuick
import QtQuick.Controls
import QtWebEngine
import Zenk.Ui
import Zenk.MailWindow

// The mail's body in a web view with JavaScript off and every outside load blocked by
// the profile's interceptor; its inline parts come from the mail's own folder, clicked
// links go to the desktop's browser. `bodyHtml` is shown, `html` and `raw` are what the
// source windows show.
Item {
    id: body
    property string html
    property string bodyHtml
    property var parts: []
    property string raw
    readonly property url page: bodyPage.page

    MailBodyPage {
        id: bodyPage
        actions: MailWindowActions
        bodyHtml: body.bodyHtml
        parts: body.parts
    }
    WebContentRequest { view: view; request: bodyPage.loads; html: bodyPage.bodyHtml; baseUrl: bodyPage.page }

    WebEngineView {
        id: view
        objectName: "bodyView"
        anchors.fill: parent
        profile: MailWindowActions.webProfile
        settings.javascriptEnabled: false
        settings.javascriptCanOpenWindows: false
        settings.localContentCanAccessRemoteUrls: false
        settings.localContentCanAccessFileUrls: false
        settings.pluginsEnabled: false
        settings.autoLoadImages: true
        onNavigationRequested: (request) => {
            const linkClicked = request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation
            if (!MailWindowActions.keepNavigation(linkClicked, request.url))
                request.reject()
        }
        onContextMenuRequested: (request) => {
            request.accepted = true
            sourceMenu.popup()
        }
    }

    Menu {
        id: sourceMenu
        // Each choice opens a window of its own, shown at once.
        MenuItem {
            id: htmlSourceItem
            objectName: "htmlSourceItem"
            text: qsTr("HTML source")
            onTriggered: sourceWindow.createObject(null, { title: htmlSourceItem.text, text: body.html, visible: true })
        }
        MenuItem {
            id: rawContentItem
            objectName: "rawContentItem"
            text: qsTr("Raw content")
            onTriggered: sourceWindow.createObject(null, { title: rawContentItem.text, text: body.raw, visible: true })
        }
        MenuSeparator {}
        MenuItem { text: qsTr("Copy"); onTriggered: view.triggerWebAction(WebEngineView.Copy) }
    }

    Component { id: sourceWindow; SourceWindow {} }
}
