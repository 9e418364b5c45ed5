import QtQuick
import QtQuick.Controls
import QtWebEngine
import Zenk.Mail

// The mail's HTML in a web view with JavaScript off and every outside load blocked by
// the profile's interceptor; clicked links go to the desktop's browser.
Item {
    id: body
    property string html
    property string raw

    onHtmlChanged: view.loadHtml(body.html)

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
        Component.onCompleted: view.loadHtml(body.html)
        onNavigationRequested: (request) => {
            const linkClicked = request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation
            if (!MailWindowActions.keepNavigation(linkClicked, request.url))
                request.action = WebEngineNavigationRequest.IgnoreRequest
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
