import QtQuick
import QtQuick.Layouts
import Zenk.Ui

// Four cards in a fixed mosaic beside the step header: the main card and a 210-wide side
// column in a 300-high row, the bottom card 230 high under them.
Item {
    id: view
    required property var page

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 90
        anchors.rightMargin: 90
        spacing: 70
        WhatsNewStepHeader {
            Layout.preferredWidth: 360
            Layout.maximumWidth: 360
            Layout.alignment: Qt.AlignVCenter
            badge: view.page.badge
            title: view.page.title
            description: view.page.description
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.maximumWidth: 620
            Layout.alignment: Qt.AlignVCenter
            spacing: 18
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 300
                Layout.minimumHeight: 300
                Layout.maximumHeight: 300
                spacing: 18
                WhatsNewCardView {
                    objectName: "mainCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    card: view.page.main
                }
                ColumnLayout {
                    Layout.fillWidth: false
                    Layout.preferredWidth: 210
                    Layout.maximumWidth: 210
                    Layout.fillHeight: true
                    spacing: 18
                    WhatsNewCardView { Layout.fillWidth: true; Layout.fillHeight: true; card: view.page.sideTop }
                    WhatsNewCardView { Layout.fillWidth: true; Layout.fillHeight: true; card: view.page.sideBottom }
                }
            }
            WhatsNewCardView {
                objectName: "bottomCard"
                Layout.fillWidth: true
                Layout.preferredHeight: 230
                Layout.maximumHeight: 230
                card: view.page.bottom
            }
        }
    }
}
