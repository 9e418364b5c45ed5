import QtQuick
import Zenk.Ui
import QtQuick.Controls

// Where the error arose: a link that opens the file in the editor, or plain text when the
// path is not absolute.
Row {
    id: origin
    property string display
    property bool canOpen
    property int fontSize: 13
    signal open()
    spacing: 6

    Label {
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2794"
        font.pixelSize: origin.fontSize - 2
        opacity: 0.5
    }
    Label {
        objectName: "origin"
        text: origin.display
        font.family: Theme.monospaceFamily
        font.pixelSize: origin.fontSize - 1
        color: origin.canOpen && hover.hovered ? Theme.accent : Theme.text
        opacity: origin.canOpen && hover.hovered ? 1 : 0.7
        ToolTip.text: qsTr("Open in your editor")
        ToolTip.visible: origin.canOpen && hover.hovered
        HoverHandler {
            id: hover
            cursorShape: origin.canOpen ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
        TapHandler {
            enabled: origin.canOpen
            onTapped: origin.open()
        }
    }
}
