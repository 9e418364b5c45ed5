pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// "Build with AI": the prompt, the run location menu and the send button.
ColumnLayout {
    id: block
    property var composer
    property bool agentRunning
    property string agentLabel
    spacing: 8

    // The prompt's field, which the page focuses when it asks for the composer.
    readonly property alias promptField: promptField

    RowLayout {
        spacing: 8
        Label {
            text: block.composer ? block.composer.heading : ""
            font.bold: true
        }
        AgentActivityBadge {
            visible: block.agentRunning
            compact: false
            label: block.agentLabel
        }
        Item {
            Layout.fillWidth: true
        }
    }
    InspectorSection {
        Layout.fillWidth: true
        TextArea {
            id: promptField
            objectName: "promptField"
            Layout.fillWidth: true
            Layout.minimumHeight: 40
            placeholderText: block.composer ? block.composer.placeholder : ""
            text: block.composer ? block.composer.prompt : ""
            wrapMode: TextEdit.Wrap
            onTextChanged: if (block.composer && block.composer.prompt !== text) block.composer.prompt = text
            Keys.onReturnPressed: (event) => { event.accepted = block.composer.handleReturn(event.modifiers) }
            // Tab moves on through the inspector, as from every other field: a prompt needs
            // no tab character, and a field that keeps Tab traps a keyboard user.
            Keys.onTabPressed: promptField.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: promptField.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            TextField {
                objectName: "modelField"
                Layout.preferredWidth: 140
                text: block.composer ? block.composer.selectedModel : ""
                onEditingFinished: block.composer.selectedModel = text
            }
            Button {
                objectName: "runLocation"
                visible: block.composer ? block.composer.hasGitCheckout : false
                text: block.composer ? block.composer.runLocationLabel : ""
                ToolTip.visible: hovered
                ToolTip.text: block.composer ? block.composer.runLocationHelp : ""
                onClicked: runMenu.popup()
                Menu {
                    id: runMenu
                    Repeater {
                        model: block.composer ? block.composer.runLocationMenu : []
                        delegate: MenuItem {
                            required property var modelData
                            text: modelData.title
                            enabled: modelData.kind === "item"
                            checkable: modelData.kind === "item"
                            checked: modelData.checked
                            onTriggered: block.composer.chooseMenuAction(modelData.action)
                        }
                    }
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 8
            }
            ToolButton {
                id: dictationButton
                objectName: "dictationButton"
                // The composer's microphone: null when this computer cannot dictate.
                readonly property var dictation: block.composer ? block.composer.dictation : null
                visible: dictationButton.dictation !== null
                ToolTip.visible: hovered
                ToolTip.text: dictationButton.dictation ? dictationButton.dictation.help : ""
                onClicked: dictationButton.dictation.toggle()
                onVisibleChanged: if (!visible && dictationButton.dictation) dictationButton.dictation.release()
                background: Rectangle {
                    radius: 7
                    color: dictationButton.dictation && dictationButton.dictation.tone === "red" ? Qt.rgba(1, 0, 0, 0.15) : "transparent"
                }
                contentItem: Item {
                    implicitWidth: 18
                    implicitHeight: 18
                    SymbolImage {
                        anchors.centerIn: parent
                        visible: dictationButton.dictation !== null && !dictationButton.dictation.busy
                        name: dictationButton.dictation ? dictationButton.dictation.symbol : ""
                        size: 13
                        color: !dictationButton.dictation || dictationButton.dictation.tone === "secondary" ? Theme.secondaryText
                                                                                                          : dictationButton.dictation.tone
                    }
                    ActivityIndicator {
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        active: dictationButton.dictation !== null && dictationButton.dictation.busy
                    }
                }
            }
            ToolButton {
                objectName: "sendButton"
                text: "↑"
                enabled: block.composer ? block.composer.canSubmit : false
                ToolTip.visible: hovered
                ToolTip.text: block.composer ? block.composer.sendHelp : ""
                onClicked: block.composer.submitPrompt()
            }
        }
        Label {
            objectName: "composerFeedback"
            Layout.fillWidth: true
            visible: text !== ""
            text: block.composer ? block.composer.feedback : ""
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionFontSize
            color: block.composer && block.composer.feedbackIsError ? Theme.destructive : palette.text
        }
    }
}
