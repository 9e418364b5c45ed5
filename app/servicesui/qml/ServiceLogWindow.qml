import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The log of one service: a filter, wrapping and following, copy and export.
ApplicationWindow {
    id: logWindow
    required property ServiceLogModel model
    width: 1000
    height: 600
    minimumWidth: 1000
    minimumHeight: 600
    visible: false
    color: Theme.windowBackground

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 8
            TextField {
                objectName: "logFilter"
                Layout.maximumWidth: 320
                Layout.fillWidth: true
                placeholderText: qsTr("Filter lines")
                text: logWindow.model.query
                onTextEdited: logWindow.model.query = text
            }
            ToolButton {
                objectName: "clearFilter"
                visible: logWindow.model.query.length > 0
                icon.name: Symbols.iconName("xmark.circle.fill")
                icon.color: Theme.secondaryIconColor
                text: qsTr("Clear")
                onClicked: logWindow.model.query = ""
            }
            Label {
                objectName: "matchCount"
                visible: logWindow.model.query.length > 0
                text: logWindow.model.matchCountText
                color: Theme.secondaryText
                font.pixelSize: 11
            }
            Item { Layout.fillWidth: true }
            CheckBox {
                objectName: "wrapLines"
                text: qsTr("Wrap")
                checked: logWindow.model.wrapLines
                onToggled: logWindow.model.wrapLines = checked
            }
            CheckBox {
                objectName: "followTail"
                text: qsTr("Follow")
                checked: logWindow.model.followTail
                onToggled: logWindow.model.followTail = checked
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Keep scrolled to the newest output")
            }
            ToolButton {
                objectName: "reloadLogs"
                visible: logWindow.model.canReload
                enabled: !logWindow.model.refreshing
                icon.name: Symbols.iconName("arrow.clockwise")
                icon.color: enabled ? Theme.iconColor : Theme.secondaryIconColor
                text: qsTr("Reload")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Reload logs")
                onClicked: logWindow.model.reload()
            }
            ToolButton {
                objectName: "copyLogs"
                enabled: logWindow.model.copyEnabled
                icon.name: Symbols.iconName(logWindow.model.copied ? "checkmark" : "doc.on.doc")
                icon.color: enabled ? Theme.iconColor : Theme.secondaryIconColor
                text: logWindow.model.copied ? qsTr("Copied") : qsTr("Copy")
                ToolTip.visible: hovered
                ToolTip.text: logWindow.model.copyToolTip
                onClicked: logWindow.model.copy()
            }
            ToolButton {
                objectName: "exportLogs"
                enabled: logWindow.model.exportEnabled
                icon.name: Symbols.iconName("square.and.arrow.down")
                icon.color: enabled ? Theme.iconColor : Theme.secondaryIconColor
                text: qsTr("Export…")
                ToolTip.visible: hovered
                ToolTip.text: logWindow.model.exportToolTip
                onClicked: {
                    exportDialog.selectedFile = logWindow.model.proposedExportFile()
                    exportDialog.open()
                }
            }
        }
    }

    Label {
        objectName: "emptyLog"
        anchors.centerIn: parent
        visible: logWindow.model.emptyMessage.length > 0
        text: logWindow.model.emptyMessage
        color: Theme.secondaryText
    }

    ScrollView {
        id: logScroll
        anchors.fill: parent
        visible: logWindow.model.emptyMessage.length === 0
        TextArea {
            id: logText
            objectName: "logText"
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: logWindow.model.wrapLines ? TextEdit.WrapAnywhere : TextEdit.NoWrap
            font.family: Theme.monospaceFamily
            font.pixelSize: 12
            color: Theme.text
        }
    }

    LogTextCoordinator {
        objectName: "logCoordinator"
        document: logText.textDocument
        text: logWindow.model.shownText
        highlight: logWindow.model.highlight
        onUpdated: if (logWindow.model.followTail) logText.cursorPosition = logText.length
    }

    FileDialog {
        id: exportDialog
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("Log files (*.log)"), qsTr("Text files (*.txt)")]
        onAccepted: if (!logWindow.model.exportTo(selectedFile)) exportFailed.open()
    }

    Dialog {
        id: exportFailed
        anchors.centerIn: parent
        modal: true
        title: qsTr("The log could not be exported")
        standardButtons: Dialog.Ok
        Label { text: logWindow.model.exportError }
    }
}
