pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The bring-your-own-AI picture: the list of providers with a Connect button on each
// row, fading out toward the bottom of the card. It does not move.
Item {
    id: mock
    enabled: false

    Rectangle {
        id: panel
        x: 22
        y: 22
        width: mock.width - 44
        height: mock.height - 22
        radius: 12
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.06)
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10
            ColumnLayout {
                spacing: 3
                Label { text: "AI Providers"; color: "black"; font.pixelSize: 13; font.weight: Font.DemiBold }
                Label {
                    Layout.fillWidth: true
                    text: "Connect a provider to use Zenk's AI features. Each provider adds its models."
                    elide: Text.ElideRight
                    color: Qt.rgba(0, 0, 0, 0.45)
                    font.pixelSize: 10
                }
            }
            Label { text: "Available"; color: Qt.rgba(0, 0, 0, 0.3); font.pixelSize: 9; font.weight: Font.DemiBold }
            Repeater {
                model: [
                    { name: "Anthropic", summary: "Claude models for agentic coding and reasoning" },
                    { name: "OpenAI", summary: "GPT models for coding and everyday tasks" },
                    { name: "GitHub Copilot", summary: "AI models for coding assistance via GitHub Copilot" },
                    { name: "Google", summary: "Gemini models for fast, structured responses" }
                ]
                delegate: Rectangle {
                    id: provider
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: providerRow.implicitHeight + 18
                    radius: 7
                    color: Qt.rgba(0, 0, 0, 0.035)
                    RowLayout {
                        id: providerRow
                        anchors.fill: parent
                        anchors.margins: 9
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label { text: provider.modelData.name; color: "black"; font.pixelSize: 12; font.weight: Font.Medium }
                            Label {
                                Layout.fillWidth: true
                                text: provider.modelData.summary
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Qt.rgba(0, 0, 0, 0.35)
                                font.pixelSize: 10
                            }
                        }
                        Label {
                            text: "Connect"
                            color: Qt.rgba(0, 0, 0, 0.7)
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            leftPadding: 9
                            rightPadding: 9
                            topPadding: 4
                            bottomPadding: 4
                            background: Rectangle { radius: 5; color: Qt.rgba(0, 0, 0, 0.06) }
                        }
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
    // The panel fades into the card: fully visible to 55 % of its height, gone at 97 %.
    WhatsNewFade {
        x: panel.x - 1
        y: panel.y
        width: panel.width + 2
        height: panel.height + 1
        color: Qt.rgba(0.985, 0.985, 0.985, 1)
        from: 0.55
        to: 0.97
    }
}
