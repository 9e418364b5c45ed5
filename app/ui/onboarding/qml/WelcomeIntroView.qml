import QtQuick
import QtQuick.Controls

// The welcome step: the product's mark over its greeting.
Item {
    id: view

    Column {
        anchors.centerIn: parent
        spacing: 0

        Item {
            // The hero picture's place (700 x 480 in the original look, smaller here so
            // the greeting stays above the footer).
            width: 700
            height: 300
            anchors.horizontalCenter: parent.horizontalCenter
            Rectangle {
                anchors.centerIn: parent
                width: 160
                height: 160
                radius: 36
                color: OnboardingTheme.accentRed
                Label {
                    anchors.centerIn: parent
                    text: "Z"
                    color: "white"
                    font.pixelSize: 96
                    font.weight: Font.Bold
                }
            }
        }
        Item { width: 1; height: 24 }
        Label {
            objectName: "welcomeTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Welcome to Zenk"
            color: OnboardingTheme.text
            font.pixelSize: 48
            font.weight: Font.DemiBold
        }
        Item { width: 1; height: 14 }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(780, view.width - 100)
            text: "The local development environment that more than 90,000 PHP and Torvane developers trust every day."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeight: 1.2
            color: OnboardingTheme.secondaryGrey
            font.pixelSize: 20
            font.weight: Font.Light
        }
    }
}
