import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.LogsWindow

// "Live" while following, the status text, and a small progress indicator while a
// further page loads.
Pane {
    id: bar
    required property LogWindowModel model
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6

    RowLayout {
        anchors.fill: parent
        spacing: 10
        RowLayout {
            visible: bar.model.isFollowing
            spacing: 5
            Rectangle {
                width: 7
                height: 7
                radius: 3.5
                color: "green"
            }
            Label {
                objectName: "live"
                text: bar.model.liveText
                font.pixelSize: 11
                ToolTip.text: bar.model.liveHelp
                ToolTip.visible: liveHover.hovered
                HoverHandler { id: liveHover }
            }
        }
        Label {
            objectName: "statusText"
            text: bar.model.statusText
            font.pixelSize: 11
            color: Theme.secondaryText
        }
        Item { Layout.fillWidth: true }
        ActivityIndicator {
            active: bar.model.isLoadingMore
            implicitWidth: 16
            implicitHeight: 16
        }
    }
}
