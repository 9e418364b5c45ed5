pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The selected service: its configuration, actions, environment lines and, while it
// runs, the tail of its output.
Item {
    id: detailPanel
    required property ServicesPageModel page
    readonly property var detail: page.detail
    readonly property ServiceConfigurationModel configuration: page.configuration

    Label {
        objectName: "noServiceSelected"
        anchors.centerIn: parent
        visible: !detailPanel.page.hasSelection
        text: qsTr("No service selected")
        color: Theme.secondaryText
        font.pixelSize: 14
        font.weight: Font.Medium
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        visible: detailPanel.page.hasSelection
        clip: true
        ColumnLayout {
            width: scroll.availableWidth
            spacing: 18

            DetailSection {
                Layout.topMargin: 4
                Layout.fillWidth: true
                title: qsTr("Configuration")
                DetailRow {
                    title: qsTr("Name")
                    TextField {
                        objectName: "configName"
                        width: 145
                        text: detailPanel.configuration.name
                        onTextEdited: detailPanel.configuration.name = text
                        onAccepted: detailPanel.configuration.commitNow()
                        onActiveFocusChanged: if (!activeFocus) detailPanel.configuration.commitNow()
                    }
                }
                DetailRow {
                    title: qsTr("Port")
                    TextField {
                        objectName: "configPort"
                        width: 72
                        text: detailPanel.configuration.port
                        onTextEdited: {
                            detailPanel.configuration.port = text
                            text = Qt.binding(() => detailPanel.configuration.port)
                        }
                        onAccepted: detailPanel.configuration.commitNow()
                        onActiveFocusChanged: if (!activeFocus) detailPanel.configuration.commitNow()
                    }
                }
                DetailRow {
                    title: qsTr("Start Automatically")
                    Switch {
                        objectName: "configAutoStart"
                        checked: detailPanel.configuration.autoStart
                        onToggled: detailPanel.configuration.autoStart = checked
                    }
                }
                DetailRow {
                    id: versionRow
                    title: qsTr("Version")
                    Label {
                        objectName: "configVersion"
                        // A distribution's long version string shortens itself to the row.
                        width: Math.min(implicitWidth, versionRow.contentRoom)
                        text: detailPanel.detail.version ?? ""
                        color: Theme.secondaryText
                        font.pixelSize: 11
                        font.family: detailPanel.detail.monospacedVersion ? Theme.monospaceFamily : Qt.application.font.family
                        elide: Text.ElideMiddle
                    }
                }
                DetailRow {
                    id: dataDirectoryRow
                    title: qsTr("Data Directory")
                    Button {
                        id: dataDirectoryButton
                        objectName: "dataDirectory"
                        flat: true
                        // A long path keeps its start and end.
                        width: Math.min(implicitWidth, dataDirectoryRow.contentRoom)
                        text: detailPanel.detail.dataDirectory ?? ""
                        font.family: Theme.monospaceFamily
                        font.pixelSize: 11
                        contentItem: Label {
                            text: dataDirectoryButton.text
                            font: dataDirectoryButton.font
                            color: Theme.text
                            elide: Text.ElideMiddle
                            verticalAlignment: Text.AlignVCenter
                        }
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("Open in the file manager")
                        onClicked: detailPanel.page.openDataDirectory(detailPanel.page.selectedId)
                    }
                }
                DetailRow {
                    id: binariesDirectoryRow
                    title: qsTr("Binaries Directory")
                    Button {
                        id: binariesDirectoryButton
                        objectName: "binariesDirectory"
                        flat: true
                        // A long path keeps its start and end.
                        width: Math.min(implicitWidth, binariesDirectoryRow.contentRoom)
                        text: detailPanel.detail.binariesDirectory ?? ""
                        font.family: Theme.monospaceFamily
                        font.pixelSize: 11
                        contentItem: Label {
                            text: binariesDirectoryButton.text
                            font: binariesDirectoryButton.font
                            color: Theme.text
                            elide: Text.ElideMiddle
                            verticalAlignment: Text.AlignVCenter
                        }
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("Open in the file manager")
                        onClicked: detailPanel.page.openBinariesDirectory(detailPanel.page.selectedId)
                    }
                }
            }

            DetailSection {
                objectName: "actionsSection"
                Layout.fillWidth: true
                title: qsTr("Actions")
                Repeater {
                    model: detailPanel.page.actionRows
                    delegate: DetailRow {
                        id: appRow
                        required property var modelData
                        required property int index
                        title: appRow.modelData.title
                        Button {
                            objectName: "externalAppButton"
                            text: appRow.modelData.action
                            onClicked: detailPanel.page.openExternalApp(appRow.index)
                        }
                    }
                }
                DetailRow {
                    visible: (detailPanel.detail.running ?? false) && (detailPanel.detail.dashboard ?? "").length > 0
                    title: qsTr("Dashboard")
                    Button {
                        text: qsTr("Open")
                        onClicked: detailPanel.page.openDashboard()
                    }
                }
                DetailRow {
                    objectName: "logsRow"
                    visible: detailPanel.detail.running ?? false
                    title: qsTr("Logs")
                    Button {
                        objectName: "openLogsButton"
                        text: qsTr("Open")
                        onClicked: detailPanel.page.openLogs()
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    Label {
                        text: qsTr("Environment Variables")
                        color: Theme.text
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    Item { Layout.fillWidth: true }
                    ToolButton {
                        icon.name: Symbols.iconName("doc.on.doc")
                        icon.color: Theme.iconColor
                        implicitWidth: 20
                        implicitHeight: 20
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("Copy environment variables")
                        onClicked: detailPanel.page.copyEnvironment()
                    }
                }
                CodeBlock {
                    objectName: "environmentBlock"
                    Layout.fillWidth: true
                    minHeight: 90
                    text: detailPanel.detail.environment ?? ""
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: detailPanel.detail.running ?? false
                spacing: 8
                RowLayout {
                    Label {
                        text: qsTr("Logs")
                        color: Theme.text
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    Item { Layout.fillWidth: true }
                    Label {
                        text: detailPanel.detail.logLabel ?? ""
                        color: Theme.secondaryText
                        font.family: Theme.monospaceFamily
                        font.pixelSize: 11
                    }
                }
                CodeBlock {
                    objectName: "logTailBlock"
                    Layout.fillWidth: true
                    minHeight: 132
                    text: detailPanel.page.logTail
                }
            }
        }
    }
}
