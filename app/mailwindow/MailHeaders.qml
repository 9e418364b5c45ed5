pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The inspector: the mail's header lines in the order the view model sorted them.
Pane {
    id: pane
    property var headers: []
    Label { id: title; text: qsTr("Header"); font.bold: true }
    ListView {
        objectName: "headerList"
        anchors.top: title.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        spacing: 4
        model: pane.headers
        delegate: TextEdit {
            id: line
            required property string modelData
            width: ListView.view.width
            text: line.modelData
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: Theme.monospaceFamily
            font.pixelSize: 12
            color: pane.palette.text
        }
    }
}
