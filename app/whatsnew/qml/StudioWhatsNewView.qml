pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.WhatsNew

// The Studio edition: the header and Studio's perks on the left, the settings card on
// the right (auto-start and badge only while Studio is on), "Done" in the footer. Each
// switch writes its setting at once.
Item {
    id: root
    required property StudioWhatsNewModel page
    readonly property var texts: WhatsNewTexts.studioPage()
    Component.onCompleted: root.page.windowShown()

    Rectangle { anchors.fill: parent; color: "white" }
    MeshGradientBackground {
        anchors.fill: parent
        shouldAnimate: true
        showsNoise: true
        showsTopSpots: true
    }

    RowLayout {
        anchors.fill: parent
        anchors.bottomMargin: 90
        anchors.leftMargin: 90
        anchors.rightMargin: 90
        spacing: 70
        ColumnLayout {
            Layout.preferredWidth: 360
            Layout.maximumWidth: 360
            Layout.alignment: Qt.AlignVCenter
            spacing: 22
            WhatsNewStepHeader {
                Layout.fillWidth: true
                badge: root.texts.badge
                title: root.texts.title
                description: root.texts.description
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 14
                Repeater {
                    model: root.texts.perks
                    delegate: StudioPerkRow {
                        id: perk
                        required property var modelData
                        Layout.fillWidth: true
                        symbol: perk.modelData.glyph
                        title: perk.modelData.title
                        subtitle: perk.modelData.subtitle
                    }
                }
            }
        }
        ColumnLayout {
            Layout.preferredWidth: 460
            Layout.maximumWidth: 460
            Layout.alignment: Qt.AlignVCenter
            spacing: 14
            Rectangle {
                objectName: "settingsCard"
                Layout.fillWidth: true
                implicitHeight: rows.implicitHeight
                radius: 14
                color: "white"
                border.color: Qt.rgba(0, 0, 0, 0.08)
                border.width: 1
                Behavior on implicitHeight { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                clip: true
                ColumnLayout {
                    id: rows
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 18
                    anchors.rightMargin: 18
                    spacing: 0
                    StudioWhatsNewSettingRow {
                        Layout.fillWidth: true
                        switchName: "studioSetting"
                        title: root.texts.studioTitle
                        subtitle: root.texts.studioSubtitle
                        isOn: root.page.studioEnabled
                        onToggled: (on) => root.page.studioEnabled = on
                    }
                    Rectangle { visible: root.page.showsStudioRows; Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.07) }
                    StudioWhatsNewSettingRow {
                        objectName: "autoStartRow"
                        visible: root.page.showsStudioRows
                        Layout.fillWidth: true
                        switchName: "autoStartSetting"
                        title: root.texts.autoStartTitle
                        subtitle: root.texts.autoStartSubtitle
                        isOn: root.page.devServerAutoStartEnabled
                        onToggled: (on) => root.page.devServerAutoStartEnabled = on
                    }
                    Rectangle { visible: root.page.showsStudioRows; Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.07) }
                    StudioWhatsNewSettingRow {
                        objectName: "badgeRow"
                        visible: root.page.showsStudioRows
                        Layout.fillWidth: true
                        switchName: "badgeSetting"
                        title: root.texts.badgeTitle
                        subtitle: root.texts.badgeSubtitle
                        isOn: root.page.studioBadgeEnabled
                        onToggled: (on) => root.page.studioBadgeEnabled = on
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                text: root.texts.caption
                wrapMode: Text.WordWrap
                color: OnboardingTheme.secondaryGrey
                font.pixelSize: 12
                font.weight: Font.Light
            }
        }
    }

    OnboardingFooter {
        anchors.fill: parent
        dots: []
        description: ""
        hasBack: false
        hasButton: true
        buttonTitle: "Done"
        buttonDisabled: false
        onButtonClicked: root.page.done()
    }
}
