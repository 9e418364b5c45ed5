import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Onboarding

// The Studio step: what Studio offers, the switch that edits the flow's choice, and the
// Studio picture, greyed out while Studio is off.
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

            WhatsNewStepHeader {
                Layout.fillWidth: true
                badge: "Free with Zenk"
                title: "Zenk Studio"
                titleName: "studioTitle"
                description: "Use the integrated agentic coding platform."
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 14
                StudioPerkRow {
                    Layout.fillWidth: true
                    symbol: "◉"
                    title: "Bring your own AI"
                    subtitle: "Use the provider you already have, powered by OpenCode."
                }
                StudioPerkRow {
                    Layout.fillWidth: true
                    symbol: "⎇"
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

        WhatsNewDevtoolsSiteMock {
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
