import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The per-site services picture: a small window of a sample site whose Database value
// changes with the clock.
Rectangle {
    id: mock
    readonly property var frame: WhatsNewMocks.cloud(WhatsNewClock.now)
    color: Qt.rgba(0.94, 0.94, 0.94, 1)
    enabled: false

    component ServiceRow: RowLayout {
        id: serviceRow
        required property string label
        required property string value
        Layout.fillWidth: true
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        Label { text: serviceRow.label; color: Qt.rgba(0, 0, 0, 0.5); font.pixelSize: 11 }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
        Label {
            text: serviceRow.value + "  ⌄"
            color: "black"
            font.pixelSize: 10
            font.weight: Font.Medium
            leftPadding: 8
            rightPadding: 8
            topPadding: 4
            bottomPadding: 4
            background: Rectangle { radius: 6; color: Qt.rgba(0, 0, 0, 0.06) }
        }
    }
    component Separator: Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.06) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        MockTitleBar {
            Layout.fillWidth: true
            title: "my-site.test"
            color: Qt.rgba(0.97, 0.97, 0.97, 1)
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.07) }
        Rectangle {
            Layout.fillWidth: true
            Layout.margins: 12
            implicitHeight: rows.implicitHeight + 6
            radius: 9
            color: "white"
            ColumnLayout {
                id: rows
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 3
                spacing: 0
                ServiceRow { objectName: "databaseRow"; label: "Database"; value: mock.frame.database }
                Separator {}
                ServiceRow { label: "Queue"; value: "Redis" }
                Separator {}
                ServiceRow { label: "Cache"; value: "Database" }
                Separator {}
                ServiceRow { label: "Broadcasting"; value: "Log" }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
