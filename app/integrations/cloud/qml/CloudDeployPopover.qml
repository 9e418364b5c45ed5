pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Cloud

// One site's deploy: the account card, or the run with its header, summary or full
// output, the tool's question and the output toggle. Every text comes from the model.
Rectangle {
    id: popover
    required property CloudDeployPopoverModel model
    implicitWidth: model.width
    implicitHeight: model.height
    color: Theme.windowBackground
    Behavior on implicitWidth { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    Behavior on implicitHeight { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

    component StageIcon: Item {
        id: stageIcon
        required property string kind
        implicitWidth: 12
        implicitHeight: 12
        Rectangle {
            anchors.fill: parent
            radius: 6
            visible: stageIcon.kind !== "circle"
            color: stageIcon.kind === "check" ? "#34c759" : stageIcon.kind === "cross" ? Theme.alertRed : Theme.accent
        }
        Rectangle {
            anchors.fill: parent
            radius: 6
            visible: stageIcon.kind === "circle"
            color: "transparent"
            border.color: Theme.separator
        }
        Rectangle {
            id: ring
            anchors.fill: parent
            radius: 6
            visible: stageIcon.kind === "pulse"
            color: Theme.accent
            SequentialAnimation on opacity {
                running: ring.visible
                loops: Animation.Infinite
                NumberAnimation { from: 0.45; to: 0; duration: 1400; easing.type: Easing.OutQuad }
            }
            SequentialAnimation on scale {
                running: ring.visible
                loops: Animation.Infinite
                NumberAnimation { from: 1; to: 2.1; duration: 1400; easing.type: Easing.OutQuad }
            }
        }
    }

    // The account card.
    ColumnLayout {
        objectName: "accountCard"
        anchors.fill: parent
        anchors.margins: 20
        visible: !popover.model.runView
        spacing: 14
        Item { Layout.fillHeight: true }
        Image {
            Layout.alignment: Qt.AlignHCenter
            sourceSize.width: 40
            sourceSize.height: 40
            source: "TorvaneCloudIcon.svg"
        }
        Label {
            objectName: "cardTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: popover.model.cardTitle
            font.pixelSize: 17
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            color: Theme.text
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: popover.model.cardMessage
            wrapMode: Text.Wrap
            color: Theme.secondaryText
        }
        Button {
            objectName: "cardPrimary"
            Layout.alignment: Qt.AlignHCenter
            text: popover.model.primaryText
            highlighted: true
            onClicked: popover.model.primary()
        }
        Button {
            objectName: "cardSecondary"
            Layout.alignment: Qt.AlignHCenter
            visible: popover.model.secondaryText.length > 0
            text: popover.model.secondaryText
            flat: true
            onClicked: popover.model.secondary()
        }
        Label {
            Layout.fillWidth: true
            visible: popover.model.deployedURL.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: popover.model.deployedURL
            elide: Text.ElideMiddle
            font.pixelSize: 11
            color: Theme.secondaryText
        }
        Label {
            objectName: "cardError"
            Layout.fillWidth: true
            visible: popover.model.errorMessage.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: popover.model.errorMessage
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.alertRed
        }
        Item { Layout.fillHeight: true }
    }

    // The run.
    ColumnLayout {
        objectName: "runView"
        anchors.fill: parent
        visible: popover.model.runView
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 10
            spacing: 8
            ActivityIndicator {
                implicitWidth: 16
                implicitHeight: 16
                active: popover.model.headerIcon === "progress"
            }
            StageIcon {
                visible: popover.model.headerIcon !== "progress"
                kind: popover.model.headerIcon
            }
            Label {
                objectName: "headerText"
                text: popover.model.headerText
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "stopButton"
                visible: popover.model.showStop
                text: qsTr("Stop")
                onClicked: popover.model.stop()
            }
            Button {
                objectName: "visitButton"
                visible: popover.model.showVisit
                text: qsTr("Visit site")
                onClicked: popover.model.visit()
            }
            Button {
                objectName: "backButton"
                visible: popover.model.showBack
                text: qsTr("Back")
                onClicked: popover.model.back()
            }
        }

        // The summary.
        ColumnLayout {
            objectName: "summary"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 20
            visible: !popover.model.showRawOutput
            spacing: 14
            Item { Layout.fillHeight: true }
            Label {
                objectName: "summaryTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: popover.model.summaryTitle
                elide: Text.ElideMiddle
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Label {
                objectName: "summaryDetail"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                visible: text.length > 0
                text: popover.model.summaryDetail
                wrapMode: Text.Wrap
                color: popover.model.phase === "failed" ? Theme.alertRed : Theme.secondaryText
                MouseArea {
                    anchors.fill: parent
                    enabled: popover.model.phase === "finished"
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: popover.model.visit()
                }
            }
            Label {
                objectName: "summaryCaption"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                visible: text.length > 0
                text: popover.model.summaryCaption
                font.pixelSize: 11
                color: Theme.secondaryText
            }
            Item { Layout.fillHeight: true }
            // Positioners, not layouts: the stage list is a new array on every change of
            // the model, so the Repeater remakes its rows while the window's first resize is
            // still arranging them, and a Qt 6.4 RowLayout then read a row already deleted.
            Row {
                objectName: "stageRow"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 6
                spacing: 8
                Repeater {
                    model: popover.model.stages
                    delegate: Row {
                        id: stageItem
                        required property var modelData
                        required property int index
                        spacing: 5
                        StageIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            kind: stageItem.modelData.icon
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: stageItem.modelData.label
                            font.pixelSize: 11
                            color: stageItem.modelData.reached ? Theme.text : Theme.secondaryText
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: stageItem.index < 2
                            width: 24
                            height: 1
                            color: Theme.separator
                        }
                    }
                }
            }
        }

        // The full output.
        ScrollView {
            id: outputScroll
            objectName: "outputView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: popover.model.showRawOutput
            clip: true
            TextArea {
                objectName: "outputText"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                font.family: "monospace"
                font.pixelSize: 11
                padding: 10
                text: popover.model.outputText
                onTextChanged: cursorPosition = length
            }
        }
        Label {
            Layout.fillWidth: true
            Layout.margins: 8
            visible: popover.model.showRawOutput && popover.model.phase === "failed" && popover.model.errorMessage.length > 0
            text: popover.model.errorMessage
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.alertRed
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            visible: popover.model.promptVisible
            color: Theme.separator
        }
        CloudPromptHost {
            objectName: "promptHost"
            Layout.fillWidth: true
            Layout.margins: 14
            visible: popover.model.promptVisible
            model: popover.model.prompt
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }
        Button {
            objectName: "outputToggle"
            Layout.leftMargin: 10
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            flat: true
            font.pixelSize: 11
            text: (popover.model.showRawOutput ? "▾ " : "▸ ") + popover.model.footerText
            onClicked: popover.model.toggleOutput()
        }
    }
}
