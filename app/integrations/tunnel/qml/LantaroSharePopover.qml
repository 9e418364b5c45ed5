pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Tunnel

// One site's share: an invitation, progress, the shared address, or the failure.
Rectangle {
    id: popover
    required property LantaroSharePopoverModel model
    implicitWidth: 360
    implicitHeight: column.implicitHeight + 40
    color: Theme.windowBackground

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        ColumnLayout {
            Layout.fillWidth: true
            visible: popover.model.title.length > 0
            spacing: 6
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "((•))"
                color: Theme.secondaryText
            }
            Label {
                objectName: "shareTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: popover.model.title
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Label {
                objectName: "shareSubtitle"
                Layout.fillWidth: true
                visible: text.length > 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: popover.model.subtitle
                color: Theme.secondaryText
            }
        }

        ActivityIndicator {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 20
            implicitHeight: 20
            active: popover.model.progressText.length > 0
        }
        Label {
            objectName: "shareProgress"
            Layout.alignment: Qt.AlignHCenter
            visible: text.length > 0
            text: popover.model.progressText
            color: Theme.secondaryText
        }

        Rectangle {
            Layout.fillWidth: true
            visible: popover.model.face === "running"
            radius: 6
            color: Theme.separator
            implicitHeight: urlRow.implicitHeight + 12
            RowLayout {
                id: urlRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 8
                Label {
                    objectName: "publicURL"
                    Layout.fillWidth: true
                    text: popover.model.publicURL
                    elide: Text.ElideMiddle
                    font.family: "monospace"
                    color: Theme.accent
                    ToolTip.visible: urlArea.containsMouse
                    ToolTip.text: popover.model.openTip
                    MouseArea {
                        id: urlArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: popover.model.openPublicURL()
                    }
                }
                Button {
                    objectName: "copyURL"
                    flat: true
                    text: qsTr("Copy")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Copy URL")
                    onClicked: popover.model.copyURL()
                }
            }
        }
        Button {
            objectName: "openDashboard"
            Layout.alignment: Qt.AlignHCenter
            visible: popover.model.showDashboard
            flat: true
            text: qsTr("Open Dashboard")
            ToolTip.visible: hovered
            ToolTip.text: qsTr("View incoming requests in the local Lantaro dashboard")
            onClicked: popover.model.openDashboard()
        }
        Label {
            objectName: "shareMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: popover.model.message
            font.pixelSize: 11
            color: Theme.alertRed
        }
        Button {
            objectName: "startSharing"
            Layout.alignment: Qt.AlignHCenter
            visible: popover.model.face === "idle" || popover.model.face === "failed"
            highlighted: true
            text: popover.model.face === "failed" ? qsTr("Retry") : qsTr("Start Sharing")
            onClicked: popover.model.start()
        }
        Button {
            objectName: "cancelShare"
            Layout.alignment: Qt.AlignHCenter
            visible: popover.model.face === "starting"
            flat: true
            text: qsTr("Cancel")
            onClicked: popover.model.stop()
        }
        Button {
            objectName: "stopSharing"
            Layout.alignment: Qt.AlignHCenter
            visible: popover.model.face === "running"
            text: qsTr("Stop Sharing")
            palette.buttonText: Theme.alertRed
            onClicked: popover.model.stop()
        }
        Button {
            objectName: "openSettings"
            Layout.alignment: Qt.AlignHCenter
            visible: popover.model.face === "failed"
            flat: true
            text: qsTr("Open Lantaro Settings")
            onClicked: popover.model.openSettings()
        }
    }
}
