import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The welcome step: the product's icon in its smoke over the greeting.
Item {
    id: view

    Column {
        anchors.centerIn: parent
        spacing: 0

        GemSmokeHeroView {
            objectName: "welcomeHero"
            anchors.horizontalCenter: parent.horizontalCenter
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
