import QtQuick
import QtQuick.Controls
import Zenk.Ui
import Zenk.WhatsNew

// The what's-new window: 1280 x 760, not resizable, with a close button only. Its
// closing is reported to the manager once, through the bridge.
ApplicationWindow {
    id: window
    required property string edition
    required property var model
    required property WhatsNewWindowBridge bridge
    objectName: "whatsNewWindow"
    title: "What's New"
    width: 1280
    height: 760
    minimumWidth: 1280
    maximumWidth: 1280
    minimumHeight: 760
    maximumHeight: 760
    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    color: "white"
    onClosing: window.bridge.windowClosing()

    // The edition's page and its model, chosen by the host.
    required property string pageView
    required property var pageProperties
    Component.onCompleted: page.setSource(window.pageView, window.pageProperties)

    Loader {
        id: page
        anchors.fill: parent
    }
}
