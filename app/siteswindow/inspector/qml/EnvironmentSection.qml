import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// "Environment": PHP, Node and HTTPS of the site, and the project's MCP switch.
ColumnLayout {
    id: block
    property var rows
    property var mcpRow
    property bool showsMcpRow
    spacing: 8

    Label {
        text: block.rows ? block.rows.heading : ""
        font.bold: true
    }
    InspectorSection {
        Layout.fillWidth: true
        enabled: block.rows ? !block.rows.busy : false
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: block.rows ? block.rows.phpTitle : ""
                Layout.fillWidth: true
            }
            ComboBox {
                objectName: "phpPicker"
                Accessible.name: block.rows ? block.rows.phpTitle : ""
                Layout.preferredWidth: 110
                model: block.rows ? block.rows.phpOptions : []
                currentIndex: block.rows ? block.rows.phpOptions.indexOf(block.rows.phpVersion) : -1
                onActivated: (i) => block.rows.choosePhpVersion(block.rows.phpOptions[i])
            }
        }
        MenuSeparator {
            Layout.fillWidth: true
            visible: block.rows ? block.rows.showNode : false
        }
        RowLayout {
            Layout.fillWidth: true
            visible: block.rows ? block.rows.showNode : false
            Label {
                text: block.rows ? block.rows.nodeTitle : ""
                Layout.fillWidth: true
            }
            ActivityIndicator {
                active: block.rows ? block.rows.loadingNodeVersions : false
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            ComboBox {
                objectName: "nodePicker"
                Accessible.name: block.rows ? block.rows.nodeTitle : ""
                visible: block.rows ? !block.rows.loadingNodeVersions : false
                Layout.preferredWidth: 110
                model: block.rows ? block.rows.nodeOptions : []
                currentIndex: block.rows ? block.rows.nodeOptions.indexOf(block.rows.nodeVersion) : -1
                onActivated: (i) => block.rows.chooseNodeVersion(block.rows.nodeOptions[i])
            }
        }
        MenuSeparator {
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: block.rows ? block.rows.httpsTitle : ""
                Layout.fillWidth: true
            }
            Switch {
                objectName: "httpsSwitch"
                Accessible.name: block.rows ? block.rows.httpsTitle : ""
                checked: block.rows ? block.rows.httpsEnabled : false
                onToggled: block.rows.setHttpsEnabled(checked)
            }
        }
        MenuSeparator {
            Layout.fillWidth: true
            visible: block.showsMcpRow
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: block.showsMcpRow
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Label {
                    text: block.mcpRow ? block.mcpRow.title : ""
                    Layout.preferredWidth: 118
                    ToolTip.visible: mcpHover.hovered
                    ToolTip.text: block.mcpRow ? block.mcpRow.helpText : ""
                    HoverHandler {
                        id: mcpHover
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                ActivityIndicator {
                    active: block.mcpRow ? block.mcpRow.busy : false
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                }
                Switch {
                    objectName: "mcpSwitch"
                    Accessible.name: block.mcpRow ? block.mcpRow.title : ""
                    visible: block.mcpRow ? !block.mcpRow.busy : false
                    checked: block.mcpRow ? block.mcpRow.installed : false
                    onToggled: block.mcpRow.changeProjectRegistration(checked)
                }
            }
            Label {
                objectName: "mcpStatus"
                Layout.fillWidth: true
                visible: text !== ""
                text: block.mcpRow ? block.mcpRow.statusLine : ""
                color: block.mcpRow && block.mcpRow.error !== "" ? Theme.destructive : palette.text
                wrapMode: Text.Wrap
                font.pixelSize: Theme.captionFontSize
            }
        }
    }
}
