pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.MailWindow

// The selected mail: subject and date, sender, recipients, attachments and the body.
// Every text and order comes from the view model's `detail`.
Pane {
    id: pane
    required property var detail
    required property MailViewModel model
    property bool showAddressDetail: false
    padding: 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.leftMargin: 30
            Layout.rightMargin: 30
            Label { objectName: "detailSubject"; text: pane.detail.subject ?? ""; font.pixelSize: 18; font.weight: Font.Medium; Layout.fillWidth: true; elide: Text.ElideRight }
            Label {
                objectName: "detailDate"
                text: pane.detail.date ?? ""
                opacity: 0.6
                ToolTip.visible: dateHover.hovered
                ToolTip.text: pane.detail.dateTooltip ?? ""
                HoverHandler { id: dateHover }
            }
        }
        RowLayout {
            Layout.leftMargin: 30
            Label { text: qsTr("From:"); font.bold: true }
            TextEdit { objectName: "fromName"; text: pane.detail.fromName ?? ""; readOnly: true; selectByMouse: true; opacity: 0.6; color: pane.palette.text }
            TextEdit { objectName: "fromAddress"; text: pane.detail.fromAddress ?? ""; readOnly: true; selectByMouse: true; color: pane.palette.text }
        }
        RowLayout {
            Layout.leftMargin: pane.detail.hasDisclosure ? 15 : 30
            spacing: 5
            ToolButton {
                visible: pane.detail.hasDisclosure === true
                implicitWidth: 20
                implicitHeight: 20
                text: "\u203a"
                rotation: pane.showAddressDetail ? 90 : 0
                onClicked: pane.showAddressDetail = !pane.showAddressDetail
            }
            Label { text: qsTr("To:"); font.bold: true }
            Label { visible: (pane.detail.to ?? []).length === 0; text: qsTr("No To-Header"); opacity: 0.6 }
            Repeater {
                model: pane.detail.to ?? []
                delegate: RowLayout {
                    id: toEntry
                    required property var modelData
                    TextEdit { visible: pane.showAddressDetail && toEntry.modelData.name !== ""; text: toEntry.modelData.name; readOnly: true; selectByMouse: true; opacity: 0.6; color: pane.palette.text }
                    TextEdit { text: toEntry.modelData.text; readOnly: true; selectByMouse: true; color: pane.palette.text }
                }
            }
        }
        RowLayout {
            visible: pane.detail.hasDisclosure === true
            Layout.leftMargin: 25
            Label { visible: pane.showAddressDetail; text: qsTr("CC:"); font.bold: true; Layout.leftMargin: 15 }
            Repeater {
                model: pane.showAddressDetail ? (pane.detail.cc ?? []) : []
                delegate: RowLayout {
                    id: ccEntry
                    required property var modelData
                    TextEdit { visible: ccEntry.modelData.name !== ""; text: ccEntry.modelData.name; readOnly: true; selectByMouse: true; opacity: 0.6; color: pane.palette.text }
                    TextEdit { text: ccEntry.modelData.text; readOnly: true; selectByMouse: true; color: pane.palette.text }
                }
            }
        }
        ColumnLayout {
            visible: (pane.detail.attachments ?? []).length > 0
            Layout.topMargin: 10
            Label { text: qsTr("Attachments"); font.bold: true; Layout.leftMargin: 30; Layout.topMargin: 5 }
            ListView {
                id: attachments
                objectName: "attachmentList"
                Layout.leftMargin: 15
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 100)
                clip: true
                model: pane.detail.attachments ?? []
                delegate: ItemDelegate {
                    id: attachment
                    required property var modelData
                    required property int index
                    width: ListView.view.width
                    highlighted: ListView.isCurrentItem
                    onClicked: attachments.currentIndex = attachment.index
                    onDoubleClicked: {
                        attachments.currentIndex = attachment.index
                        const path = pane.model.attachmentPathToOpen(attachment.index)
                        if (path === "") notFound.open()
                        else MailWindowActions.openFile(path)
                    }
                    contentItem: RowLayout {
                        spacing: 5
                        Label { text: attachment.modelData.icon; font.pixelSize: 9; opacity: 0.5 }
                        Label { text: attachment.modelData.filename; Layout.preferredWidth: 150; elide: Text.ElideRight; ToolTip.text: attachment.modelData.filename }
                        Label { text: attachment.modelData.size; Layout.preferredWidth: 100; font.pixelSize: 11 }
                        Label { text: attachment.modelData.contentType; font.pixelSize: 11 }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.leftMargin: 30; Layout.rightMargin: 30; height: 1; color: pane.palette.mid }
        Loader {
            objectName: "bodyLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: MailWindowActions.webBodies
            source: "MailBody.qml"
            onLoaded: {
                item.html = Qt.binding(() => pane.detail.html ?? "")
                item.bodyHtml = Qt.binding(() => pane.detail.bodyHtml ?? "")
                item.parts = Qt.binding(() => pane.detail.inlineParts ?? [])
                item.raw = Qt.binding(() => pane.detail.raw ?? "")
            }
        }
        Label {
            visible: !MailWindowActions.webBodies
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 30
            opacity: 0.6
            text: qsTr("Mail bodies need the web view, which is not available here.")
        }
    }

    Dialog {
        id: notFound
        anchors.centerIn: Overlay.overlay
        modal: true
        title: qsTr("Attachment not found")
        Label { text: qsTr("An error occured") }
        standardButtons: Dialog.Ok
    }
}
