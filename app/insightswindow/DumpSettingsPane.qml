import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.InsightsWindow

// The Insights pane's content; the settings window draws its page frame (sidebar, title,
// history) around it. The runtime-context row's object name is its search anchor.
Item {
    id: pane
    // The settings window gives its panes nothing: the model comes from InsightsSettings.
    property DumpSettingsModel model: InsightsSettings.model
    implicitWidth: 800
    implicitHeight: column.implicitHeight + 40

    Component.onCompleted: if (pane.model) pane.model.shown()

    ColumnLayout {
        id: column
        width: Math.min(800, pane.width)
        spacing: 12

        Label {
            objectName: "intro"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            text: pane.model ? pane.model.introText : ""
            textFormat: Text.StyledText
            wrapMode: Text.WordWrap
        }
        MenuSeparator { Layout.fillWidth: true }
        RowLayout {
            objectName: "insightsRuntimeContext"
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                Label { text: "Runtime context"; font.bold: true }
                Label {
                    Layout.fillWidth: true
                    text: "Everything Zenk captures for your coding agents. Turn it on or off in AI Settings."
                    wrapMode: Text.WordWrap
                    opacity: 0.7
                }
            }
            Button { text: "AI Settings…"; onClicked: pane.model.openAiSettings() }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Button { text: "Learn how Insights works"; onClicked: pane.model.learnHowInsightsWorks() }
            Item { Layout.fillWidth: true }
            Button { objectName: "showInsights"; text: "Show Insights"; onClicked: pane.model.showInsights() }
        }
    }
}
