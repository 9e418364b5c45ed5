import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// Back and forward through the settings window's history, each disabled while its stack
// is empty.
Rectangle {
    id: control
    required property SettingsNavigationHistory history
    implicitWidth: buttons.implicitWidth + 8
    implicitHeight: 34
    radius: height / 2
    color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
    border.width: 1
    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.08)

    RowLayout {
        id: buttons
        anchors.centerIn: parent
        spacing: 0

        ToolButton {
            objectName: "historyBack"
            implicitWidth: 32
            implicitHeight: 26
            enabled: control.history.canGoBack
            ToolTip.visible: hovered
            ToolTip.text: "Back"
            onClicked: control.history.goBack()
            contentItem: SymbolImage {
                name: "chevron.left"
                size: 17
                color: Theme.text
                opacity: control.history.canGoBack ? 0.7 : 0.35
            }
        }
        Rectangle { implicitWidth: 1; implicitHeight: 18; color: Theme.text; opacity: 0.08 }
        ToolButton {
            objectName: "historyForward"
            implicitWidth: 32
            implicitHeight: 26
            enabled: control.history.canGoForward
            ToolTip.visible: hovered
            ToolTip.text: "Forward"
            onClicked: control.history.goForward()
            contentItem: SymbolImage {
                name: "chevron.right"
                size: 17
                color: Theme.text
                opacity: control.history.canGoForward ? 0.7 : 0.35
            }
        }
    }
}
