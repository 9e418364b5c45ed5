pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// One stored service in the list: name, status, version and port, Start or Stop; a
// click selects it, a right click selects it and opens its menu (the list's one menu).
Rectangle {
    id: row
    objectName: "serviceRow"
    required property var service
    required property ServicesPageModel page
    implicitHeight: content.implicitHeight + 16
    color: row.service.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12) : "transparent"

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => mouse.button === Qt.RightButton ? row.page.openContextMenu(row.service.id)
                                                              : row.page.select(row.service.id)
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 8
        spacing: 10
        // Takes what the button leaves; a narrow list shortens the texts, not the button.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "rowName"
                Layout.fillWidth: true
                text: row.service.name
                color: Theme.text
                font.pixelSize: 12
                elide: Text.ElideRight
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                ActivityIndicator {
                    active: row.service.updating
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                }
                ServiceStatusDot {
                    visible: !row.service.updating
                    active: row.service.active
                }
                Label {
                    objectName: "rowStatusLine"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: row.service.statusLine
                    color: Theme.secondaryText
                    font.family: Theme.monospaceFamily
                    font.pixelSize: 10
                }
            }
        }
        Button {
            objectName: "runButton"
            Layout.preferredWidth: 56
            text: row.service.runTitle
            enabled: row.service.runEnabled
            onClicked: row.page.toggleRunning(row.service.id)
        }
    }
}
