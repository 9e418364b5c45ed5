pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Zenk.Ui

// One large card with a row of smaller cards under it, beside the step header and its
// accessory (the children of this view).
Item {
    id: view
    required property var page
    default property alias accessory: accessoryColumn.data

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 90
        anchors.rightMargin: 90
        spacing: 70
        ColumnLayout {
            id: accessoryColumn
            Layout.preferredWidth: 360
            Layout.maximumWidth: 360
            Layout.alignment: Qt.AlignVCenter
            spacing: 22
            WhatsNewStepHeader {
                Layout.fillWidth: true
                badge: view.page.badge
                title: view.page.title
                description: view.page.description
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.maximumWidth: 620
            Layout.alignment: Qt.AlignVCenter
            spacing: 18
            WhatsNewCardView {
                objectName: "heroCard"
                Layout.fillWidth: true
                Layout.preferredHeight: 270
                card: view.page.hero
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 18
                Repeater {
                    model: view.page.cards
                    delegate: WhatsNewCardView {
                        id: smallCard
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 190
                        card: smallCard.modelData
                    }
                }
            }
        }
    }
}
