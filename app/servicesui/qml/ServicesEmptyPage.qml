import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// What the Services pane shows while no service is stored, over the empty states' backdrop.
Item {
    id: empty
    signal addService()

    EmptyStateBackground {
        objectName: "emptyBackground"
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 100, 600)
        spacing: 20
        Label {
            objectName: "emptyTitle"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Services")
            color: Theme.text
            font.pixelSize: 50
            font.bold: true
        }
        Label {
            objectName: "emptyMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeight: 1.3
            color: Theme.text
            font.pixelSize: 16
            font.weight: Font.Light
            text: qsTr("Zenk can create and manage additional services for your local development environment, like databases, queues, search engines, and more.")
        }
        Button {
            objectName: "emptyAddServiceButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Add Service")
            icon.name: Symbols.iconName("plus")
            icon.color: "white"
            palette.button: Qt.rgba(0.976, 0.2, 0.169, 1)
            palette.buttonText: "white"
            font.pixelSize: 16
            font.weight: Font.Medium
            onClicked: empty.addService()
        }
    }
}
