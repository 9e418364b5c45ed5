import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.LogsWindow

// The selected entry: level, date and the copy buttons; then the headline, the origin,
// the stack trace with vendor frames folded, the context and the raw entry.
Item {
    id: pane
    required property LogEntryDetailModel detail
    property int fontSize: 13

    Label {
        objectName: "placeholder"
        anchors.centerIn: parent
        visible: !pane.detail.hasEntry
        text: pane.detail.placeholder
        opacity: 0.6
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: pane.detail.hasEntry

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            LevelBadge {
                levelText: pane.detail.levelText
                levelColor: pane.detail.levelColor.length > 0 ? pane.detail.levelColor : "gray"
            }
            Label {
                text: pane.detail.datetime
                font.pixelSize: 12
                color: Theme.secondaryText
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "copyButton"
                text: pane.detail.copyGlyph + " " + pane.detail.copyLabel
                font.pixelSize: 11
                ToolTip.text: qsTr("Copy the raw log entry")
                ToolTip.visible: hovered
                onClicked: pane.detail.copy()
            }
            ToolButton {
                objectName: "markdownButton"
                text: pane.detail.markdownGlyph + " " + pane.detail.markdownLabel
                font.pixelSize: 11
                ToolTip.text: qsTr("Copy this entry as Markdown, ready to paste into an AI agent")
                ToolTip.visible: hovered
                onClicked: pane.detail.copyMarkdown()
            }
            ToolButton {
                visible: pane.detail.canSendToStudio
                text: "\u2726 " + qsTr("Fix with AI")
                font.pixelSize: 11
                ToolTip.text: qsTr("Send this entry to the Zenk AI assistant and open the studio")
                ToolTip.visible: hovered
                onClicked: pane.detail.fixWithAI()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 14

                TextEdit {
                    objectName: "headline"
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    text: pane.detail.headline
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: pane.fontSize + 1
                    font.weight: Font.Medium
                    color: Theme.text
                }

                LogOriginRow {
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    visible: pane.detail.originDisplay.length > 0
                    display: pane.detail.originDisplay
                    canOpen: pane.detail.originCanOpen
                    fontSize: pane.fontSize
                    onOpen: pane.detail.openOrigin()
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    spacing: 6
                    visible: pane.detail.frameGroups.length > 0
                    SectionTitle { text: qsTr("Stack Trace") }
                    StackTraceView {
                        objectName: "stackTrace"
                        Layout.fillWidth: true
                        groups: pane.detail.frameGroups
                        fontSize: pane.fontSize
                        onOpenFrame: (path, line) => pane.detail.openFrame(path, line)
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    spacing: 6
                    visible: pane.detail.contextRows.length > 0
                    SectionTitle { text: qsTr("Context") }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: contextColumn.implicitHeight + 4
                        radius: 8
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
                        Column {
                            id: contextColumn
                            y: 2
                            width: parent.width
                            // Qt 6.4's linter cannot see that a delegate lives in its view's scope.
                            // qmllint disable unqualified
                            Repeater {
                                model: pane.detail.contextRows
                                delegate: ContextRowView {
                                    required property var modelData
                                    width: contextColumn.width
                                    row: modelData
                                    fontSize: pane.fontSize
                                    onSearch: (value) => pane.detail.searchFor(value)
                                }
                            }
                            // qmllint enable unqualified
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.bottomMargin: 12
                    spacing: 6
                    visible: pane.detail.rawEntry.length > 0
                    Button {
                        id: rawToggle
                        objectName: "rawEntryToggle"
                        flat: true
                        checkable: true
                        text: UiHelpers.disclosureTitle(qsTr("RAW ENTRY"), checked)
                        font.pixelSize: 10
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        visible: rawToggle.checked
                        implicitHeight: rawText.implicitHeight + 16
                        radius: 8
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
                        TextEdit {
                            id: rawText
                            x: 8
                            y: 8
                            width: parent.width - 16
                            text: pane.detail.rawEntry
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.WrapAnywhere
                            font.family: Theme.monospaceFamily
                            font.pixelSize: pane.fontSize - 1
                            color: Theme.text
                        }
                    }
                }
            }
        }
    }
}
