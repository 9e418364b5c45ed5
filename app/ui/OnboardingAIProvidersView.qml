pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// "Connect AI Providers": the AI providers step of the onboarding and of the what's-new
// tour. It owns its providers model (through AiProvidersConnection, which the shell
// supplies) for as long as it lives, shows whether the AI engine answers, and lists the
// providers with their ways of connecting. The continue button records a skip when nothing
// is connected; the host decides what continuing does.
Item {
    id: view
    objectName: "aiProvidersView"
    property string continueTitle: "Continue"
    // False where the host draws the step's continue button itself (the onboarding's
    // footer, as on its other steps); continueChosen() is then the host's to call.
    property bool showsContinueButton: true
    property color bodyTextColor: OnboardingTheme.secondaryGrey
    property color accentColor: OnboardingTheme.accentRed
    signal continueClicked()

    AiProvidersConnection {
        id: connection
    }
    readonly property var model: connection.model
    readonly property var texts: connection.texts
    readonly property string engineState: view.model ? view.model.state : ""

    // What continuing records: a skip when nothing is connected.
    function continueChosen() { connection.continueChosen() }

    Component.onCompleted: connection.appear()
    Component.onDestruction: connection.disappear()

    ScrollView {
        anchors.fill: parent
        anchors.bottomMargin: view.showsContinueButton ? footer.height + 20 : 0
        contentWidth: availableWidth

        ColumnLayout {
            width: Math.min(700, view.width - 100)
            x: (view.width - width) / 2
            spacing: 20

            Label {
                objectName: "aiProvidersTitle"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 40
                text: view.texts.title
                color: OnboardingTheme.text
                font.pixelSize: 48
                font.weight: Font.DemiBold
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: view.texts.subtitle
                color: view.bodyTextColor
                font.pixelSize: 18
                font.weight: Font.Light
            }

            // No providers model was registered for this window.
            Label {
                objectName: "aiProvidersMissing"
                visible: !connection.available
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: view.texts.missing
                color: view.bodyTextColor
                font.pixelSize: 16
            }

            RowLayout {
                objectName: "aiProvidersConnecting"
                visible: view.engineState === "connecting"
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                ActivityIndicator {
                    active: true
                    implicitWidth: 20
                    implicitHeight: 20
                }
                Label {
                    text: view.texts.connecting
                    color: OnboardingTheme.text
                }
            }

            ColumnLayout {
                visible: view.engineState === "unreachable"
                Layout.alignment: Qt.AlignHCenter
                spacing: 12
                Label {
                    objectName: "aiProvidersUnreachable"
                    Layout.maximumWidth: 600
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    leftPadding: 25
                    rightPadding: 25
                    topPadding: 10
                    bottomPadding: 10
                    text: view.texts.unreachable
                    color: view.accentColor
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    background: Rectangle {
                        radius: 55
                        color: Qt.rgba(view.accentColor.r, view.accentColor.g, view.accentColor.b, 0.1)
                    }
                }
                CustomButton {
                    objectName: "aiProvidersRetry"
                    Layout.alignment: Qt.AlignHCenter
                    text: view.texts.retry
                    onClicked: view.model.retry()
                }
            }

            // No engine yet: one message, and the install that needs no administrator.
            ColumnLayout {
                objectName: "aiProvidersEngineMissing"
                visible: view.engineState === "engineMissing"
                Layout.alignment: Qt.AlignHCenter
                spacing: 12
                Label {
                    objectName: "aiProvidersEngineMissingText"
                    Layout.maximumWidth: 600
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    leftPadding: 25
                    rightPadding: 25
                    topPadding: 10
                    bottomPadding: 10
                    text: view.texts.engineMissing
                    color: OnboardingTheme.text
                    font.pixelSize: 16
                    background: Rectangle {
                        radius: 20
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 10
                    ActivityIndicator {
                        visible: view.model ? view.model.installingEngine : false
                        active: visible
                        implicitWidth: 20
                        implicitHeight: 20
                    }
                    CustomButton {
                        objectName: "aiProvidersInstallEngine"
                        enabled: view.model ? !view.model.installingEngine : false
                        text: view.model && view.model.installingEngine ? view.texts.installing : view.texts.install
                        onClicked: view.model.installEngine()
                    }
                }
                Label {
                    objectName: "aiProvidersInstallError"
                    visible: text.length > 0
                    Layout.maximumWidth: 600
                    Layout.alignment: Qt.AlignHCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: view.model ? view.model.engineInstallError : ""
                    color: view.accentColor
                    font.pixelSize: 14
                }
            }

            ColumnLayout {
                objectName: "aiProvidersList"
                visible: view.engineState === "ready"
                Layout.fillWidth: true
                spacing: 12

                // The Claude Code command-line tool needs no connecting.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 15
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            text: view.texts.claudeTitle
                            color: OnboardingTheme.text
                            font.pixelSize: 18
                            font.weight: Font.Medium
                        }
                        Label {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            text: view.texts.claudeDetail
                            color: view.bodyTextColor
                            font.pixelSize: 14
                        }
                    }
                    ConnectedBadge {
                        visible: connection.claudeConnected
                    }
                }

                Repeater {
                    model: view.model ? view.model.connectedRows : []
                    delegate: RowLayout {
                        id: connectedRow
                        required property var modelData
                        visible: connectedRow.modelData.id !== "claude-code"
                        Layout.fillWidth: true
                        spacing: 15
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Label {
                                text: connectedRow.modelData.name
                                color: OnboardingTheme.text
                                font.pixelSize: 18
                                font.weight: Font.Medium
                            }
                            Label {
                                text: connectedRow.modelData.detail
                                color: view.bodyTextColor
                                font.pixelSize: 14
                            }
                        }
                        ConnectedBadge {}
                    }
                }

                Repeater {
                    model: view.model ? view.model.availableRows : []
                    delegate: ColumnLayout {
                        id: availableRow
                        required property var modelData
                        readonly property bool expanded: view.model.expandedProvider === availableRow.modelData.id
                        Layout.fillWidth: true
                        spacing: 10
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 15
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                Label {
                                    text: availableRow.modelData.name
                                    color: OnboardingTheme.text
                                    font.pixelSize: 18
                                    font.weight: Font.Medium
                                }
                                Label {
                                    Layout.fillWidth: true
                                    wrapMode: Text.WordWrap
                                    text: availableRow.modelData.detail
                                    color: view.bodyTextColor
                                    font.pixelSize: 14
                                }
                            }
                            Button {
                                objectName: "aiProviderConnect_" + availableRow.modelData.id
                                text: availableRow.expanded ? view.texts.cancel : view.texts.connect
                                onClicked: view.model.toggleForm(availableRow.modelData.id)
                            }
                        }
                        AiProviderConnectForm {
                            visible: availableRow.expanded
                            Layout.fillWidth: true
                            model: view.model
                            texts: view.texts
                            providerId: availableRow.modelData.id
                        }
                    }
                }
            }

            // What went wrong with a provider's connecting; the engine's own state says the rest.
            Label {
                objectName: "aiProvidersError"
                visible: text.length > 0 && view.engineState === "ready"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: view.model ? view.model.errorMessage : ""
                color: view.accentColor
                font.pixelSize: 14
            }

            Label {
                objectName: "aiProvidersSkipHint"
                visible: connection.showsSkipHint
                Layout.fillWidth: true
                Layout.topMargin: 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: view.texts.skipHint
                color: view.bodyTextColor
                font.pixelSize: 14
            }
        }
    }

    CustomButton {
        id: footer
        objectName: "aiProvidersContinue"
        visible: view.showsContinueButton
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        text: view.continueTitle
        onClicked: {
            connection.continueChosen()
            view.continueClicked()
        }
    }

    component ConnectedBadge: RowLayout {
        spacing: 6
        SymbolImage {
            name: "checkmark.circle.fill"
            size: 16
            color: view.accentColor
        }
        Label {
            text: view.texts.connected
            color: OnboardingTheme.text
            font.pixelSize: 14
            font.weight: Font.Medium
        }
    }
}
