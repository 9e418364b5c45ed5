import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Insights

// The Insights pane of the settings window.
Item {
    id: pane
    // The settings window gives its panes nothing: the model comes from InsightsSettings.
    property DumpSettingsModel model: InsightsSettings.model
    implicitWidth: 800
    implicitHeight: column.implicitHeight + 40

    Component.onCompleted: if (pane.model) pane.model.shown()

    ColumnLayout {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(800, pane.width)
        spacing: 12

        Label { text: pane.model ? pane.model.title : ""; font.pixelSize: 22; font.bold: true }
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
            objectName: "runtimeContextRow"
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
