import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.WhatsNew

// The tour's first step: the smoke hero, the badge, the greeting and the introduction.
Item {
    id: view
    readonly property var page: WhatsNewTexts.welcomePage()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(780, view.width - 100)
        spacing: 0
        GemSmokeHeroView {
            objectName: "welcomeHero"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 24
        }
        WhatsNewBadgeCapsule {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 22
            badge: view.page.badge
        }
        Label {
            objectName: "welcomeTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 14
            text: view.page.title
            color: OnboardingTheme.text
            font.pixelSize: 48
            font.weight: Font.DemiBold
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: view.page.body
            color: OnboardingTheme.secondaryGrey
            font.pixelSize: 20
            font.weight: Font.Light
            lineHeightMode: Text.FixedHeight
            lineHeight: 30
        }
    }
}
