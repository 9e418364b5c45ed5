import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Onboarding

// The Studio step: what Studio offers, the switch that edits the flow's choice, and a
// picture of a site with Studio that greys out while Studio is off.
Item {
    id: view
    required property OnboardingFlowModel flow

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 90
        anchors.rightMargin: 90
        spacing: 70

        ColumnLayout {
            Layout.preferredWidth: 360
            Layout.maximumWidth: 360
            Layout.alignment: Qt.AlignVCenter
            spacing: 22

            ColumnLayout {
                spacing: 10
                Label {
                    text: "Free with Zenk"
                    color: OnboardingTheme.accentRed
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    topPadding: 5
                    bottomPadding: 5
                    leftPadding: 12
                    rightPadding: 12
                    background: Rectangle {
                        radius: height / 2
                        color: Qt.rgba(0.976, 0.2, 0.169, 0.12)
                    }
                }
                Label {
                    objectName: "studioTitle"
                    text: "Zenk Studio"
                    color: OnboardingTheme.text
                    font.pixelSize: 40
                    font.weight: Font.DemiBold
                }
                Label {
                    Layout.fillWidth: true
                    text: "Use the integrated agentic coding platform."
                    wrapMode: Text.WordWrap
                    color: OnboardingTheme.secondaryGrey
                    font.pixelSize: 15
                    font.weight: Font.Light
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 14
                StudioPerkRow {
                    Layout.fillWidth: true
                    symbol: "✦"
                    title: "Bring your own AI"
                    subtitle: "Use the provider you already have, powered by OpenCode."
                }
                StudioPerkRow {
                    Layout.fillWidth: true
                    symbol: "⇄"
                    title: "Parallel workspaces"
                    subtitle: "Let several agents work on the same app side by side."
                }
                StudioPerkRow {
                    Layout.fillWidth: true
                    symbol: ">_"
                    title: "Terminals, Vite and other dev processes"
                    subtitle: "Run them in Studio, right next to your site."
                }
            }
            StudioChoicePanel {
                Layout.fillWidth: true
                keepStudio: view.flow.keepStudio
                onToggled: (on) => view.flow.keepStudio = on
            }
        }

        StudioSiteMock {
            objectName: "studioMock"
            Layout.preferredWidth: 520
            Layout.preferredHeight: 380
            Layout.alignment: Qt.AlignVCenter
            saturation: view.flow.studioMockSaturation
            opacity: view.flow.studioMockOpacity
            Behavior on saturation { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
            Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        }
    }
}
