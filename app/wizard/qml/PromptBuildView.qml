import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Wizard
// Qt 6.4's linter cannot see that components and delegates live in this file's scope.
// qmllint disable unqualified

// The composer of a new app: its name, the prompt (Studio on) or the starter-kit tiles
// (Studio off), the kit, model and installer options, and Build. The rules are the
// wizard's screens; this view lays them out.
ColumnLayout {
    id: view
    property WizardViewModel wizard: null
    readonly property WizardScreens screens: view.wizard ? view.wizard.screens : null
    signal linkRequested()

    spacing: 0

    readonly property var kits: view.wizard ? view.wizard.starterKits : []

    // The model list is asked for whenever the composer comes up with a wizard.
    Component.onCompleted: view.screens?.requestModels()
    onScreensChanged: view.screens?.requestModels()

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 22
        Layout.bottomMargin: 14
        Label {
            text: "Let's build something amazing"
            font.pixelSize: Theme.titleFontSize
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
        Button {
            objectName: "linkExisting"
            flat: true
            text: "Link Existing App"
            ToolTip.visible: hovered
            ToolTip.text: "Add a project you already have on disk"
            onClicked: view.linkRequested()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.bottomMargin: 10
        spacing: 12
        TextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            placeholderText: "Name your app"
            font.pixelSize: 17
            text: view.wizard ? view.wizard.name : ""
            onTextEdited: view.wizard.name = text
            onAccepted: if (view.screens && view.screens.studio) promptField.forceActiveFocus()
        }
        Label {
            objectName: "availability"
            visible: text !== ""
            text: view.screens ? view.screens.availability : ""
            color: view.screens && view.screens.nameTaken ? "orange" : Theme.secondaryText
            font.pixelSize: Theme.calloutFontSize
            elide: Text.ElideMiddle
        }
    }

    Rectangle { Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; height: 1; color: Theme.separator; opacity: 0.4 }

    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: 84

        TextArea {
            id: promptField
            objectName: "promptField"
            anchors.fill: parent
            anchors.leftMargin: 19
            anchors.rightMargin: 19
            anchors.topMargin: 10
            visible: view.screens !== null && view.screens.studio
            enabled: view.screens !== null && view.screens.modelsAvailable
            font.pixelSize: 17
            wrapMode: TextEdit.Wrap
            placeholderText: view.screens ? view.screens.promptPlaceholder : ""
            text: view.wizard ? view.wizard.prompt : ""
            onTextChanged: if (view.wizard && view.wizard.prompt !== text) view.wizard.prompt = text
            onActiveFocusChanged: if (!activeFocus && view.wizard) view.wizard.clearPromptPreview()
            Keys.onPressed: (event) => {
                if (view.screens && view.screens.handlePromptKey(event.key, event.modifiers))
                    event.accepted = true
            }
        }
        ToolButton {
            id: dictationButton
            objectName: "dictationButton"
            readonly property PromptDictation dictation: view.wizard ? view.wizard.dictation : null
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: 20
            anchors.bottomMargin: 6
            width: 26
            height: 26
            visible: promptField.visible && dictationButton.dictation !== null && dictationButton.dictation.available
            enabled: view.screens !== null && view.screens.modelsAvailable
            ToolTip.visible: hovered
            ToolTip.text: dictationButton.dictation ? dictationButton.dictation.helpText : ""
            onClicked: dictationButton.dictation.toggle()
            onVisibleChanged: if (!visible && dictationButton.dictation) dictationButton.dictation.release()
            background: Rectangle {
                radius: 7
                color: dictationButton.dictation && dictationButton.dictation.tint === "red" ? Qt.rgba(1, 0, 0, 0.15) : "transparent"
            }
            contentItem: Item {
                SymbolImage {
                    anchors.centerIn: parent
                    visible: dictationButton.dictation !== null && dictationButton.dictation.symbol !== ""
                    name: dictationButton.dictation ? dictationButton.dictation.symbol : ""
                    size: 13
                    color: !dictationButton.dictation || dictationButton.dictation.tint === "secondary" ? Theme.secondaryText
                                                                                                       : dictationButton.dictation.tint
                }
                ActivityIndicator {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    active: dictationButton.dictation !== null && dictationButton.dictation.symbol === ""
                }
            }
        }
        Label {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.rightMargin: 24
            anchors.topMargin: 12
            visible: promptField.visible && text !== ""
            text: view.screens ? view.screens.promptHint : ""
            font.pixelSize: Theme.calloutFontSize
            color: Theme.secondaryText
        }

        RowLayout {
            objectName: "kitTiles"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            visible: view.screens !== null && !view.screens.studio
            spacing: 8
            Repeater {
                model: view.kits
                delegate: Button {
                    id: tile
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    flat: true
                    text: modelData.label
                    font.pixelSize: Theme.calloutFontSize
                    display: AbstractButton.TextUnderIcon
                    icon.source: UiHelpers.resourceIcon(modelData.icon)
                    icon.width: 26
                    icon.height: 26
                    icon.color: "transparent"
                    checkable: true
                    checked: view.wizard !== null && view.wizard.selectedStarterKit === modelData.key
                    onClicked: view.wizard.chooseStarterKit(modelData.key)
                    background: Rectangle {
                        radius: 9
                        color: tile.checked ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                                              : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04)
                        border.width: 1.5
                        border.color: tile.checked ? Theme.accent : "transparent"
                    }
                }
            }
        }
    }

    Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator; opacity: 0.4 }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        spacing: 16

        Button {
            objectName: "modelButton"
            visible: view.screens !== null && view.screens.studio
            flat: true
            text: view.screens && view.screens.modelsAvailable ? view.screens.modelTitle : "Connect a provider"
            ToolTip.visible: hovered
            ToolTip.text: "Model"
            onClicked: {
                if (view.screens.modelsAvailable)
                    modelMenu.open()
                else
                    view.screens.connectProvider()
            }
            Menu {
                id: modelMenu
                Repeater {
                    model: view.screens ? view.screens.modelMenu : []
                    delegate: MenuItem {
                        required property var modelData
                        text: modelData.text
                        enabled: modelData.kind === "model" || modelData.kind === "connect"
                        font.bold: modelData.kind === "header"
                        height: modelData.kind === "divider" ? 8 : implicitHeight
                        checkable: modelData.kind === "model"
                        checked: modelData.checked
                        onTriggered: {
                            if (modelData.kind === "connect")
                                view.screens.connectProvider()
                            else
                                view.screens.selectModel(modelData.value)
                        }
                    }
                }
            }
        }

        Button {
            objectName: "kitMenuButton"
            visible: view.screens !== null && view.screens.studio
            flat: true
            text: view.screens ? view.screens.starterKitLabel : ""
            ToolTip.visible: hovered
            ToolTip.text: "Starter kit"
            onClicked: kitMenu.open()
            Menu {
                id: kitMenu
                Repeater {
                    model: view.kits
                    delegate: MenuItem {
                        required property var modelData
                        text: modelData.menuLabel
                        checkable: true
                        checked: view.wizard !== null && view.wizard.selectedStarterKit === modelData.key
                        onTriggered: view.wizard.chooseStarterKit(modelData.key)
                    }
                }
            }
        }

        Button {
            id: optionsButton
            objectName: "optionsButton"
            flat: true
            text: "Options"
            ToolTip.visible: hovered
            ToolTip.text: "Installer options"
            onClicked: view.wizard.optionsPresented = !view.wizard.optionsPresented
        }

        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }

        Button {
            id: buildButton
            objectName: "buildButton"
            enabled: view.screens !== null && view.screens.canSubmit
            text: view.screens ? view.screens.buildTitle : "Create App"
            highlighted: enabled
            ToolTip.visible: hovered && !enabled && view.screens !== null && view.screens.nameError !== ""
            ToolTip.text: view.screens ? view.screens.nameError : ""
            onClicked: view.wizard.submit()
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: view.wizard !== null
        onActivated: view.wizard.submit()
    }

    Popup {
        id: optionsPopup
        objectName: "optionsPopup"
        parent: optionsButton
        y: -height - 6
        padding: 12
        visible: view.wizard !== null && view.wizard.optionsPresented
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: if (view.wizard) view.wizard.optionsPresented = false
        contentItem: InstallerOptionsForm {
            wizard: view.wizard
        }
    }

    Dialog {
        id: confirmKit
        objectName: "confirmKit"
        anchors.centerIn: Overlay.overlay
        modal: true
        width: 400
        title: "Build from this starter kit?"
        visible: view.wizard !== null && view.wizard.customKitConfirmationShown
        onClosed: view.wizard?.dismissCustomKitConfirmation()
        standardButtons: Dialog.Ok | Dialog.Cancel
        contentItem: ColumnLayout {
            spacing: 8
            Label {
                text: "The package below came from a link. Building runs its code on this computer."
                wrapMode: Text.Wrap
                Layout.preferredWidth: 340
            }
            Label {
                objectName: "confirmKitPackage"
                text: view.wizard ? view.wizard.customStarterKit : ""
                font.family: Theme.monospaceFamily
                font.bold: true
            }
        }
        Component.onCompleted: confirmKit.standardButton(Dialog.Ok).text = "Build"
        onAccepted: {
            view.wizard.confirmCustomStarterKit()
            view.wizard.startBuild()
        }
    }
}
