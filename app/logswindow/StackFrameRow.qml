import QtQuick
import Zenk.Ui
import QtQuick.Controls

// "#3", the call (medium weight for the site's own frames) and the location, which opens
// the file when its path is absolute.
Item {
    id: row
    property var frame: ({})
    property int fontSize: 13
    signal open(string path, string line)

    implicitHeight: content.implicitHeight + 6

    Row {
        id: content
        x: 8
        y: 3
        width: parent.width - 16
        spacing: 8
        Label {
            width: 30
            horizontalAlignment: Text.AlignRight
            text: row.frame.number
            font.family: Theme.monospaceFamily
            font.pixelSize: row.fontSize - 2
            opacity: 0.5
        }
        Column {
            width: content.width - 38
            spacing: 1
            TextEdit {
                width: parent.width
                text: row.frame.call
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: Theme.monospaceFamily
                font.pixelSize: row.fontSize - 1
                font.weight: row.frame.emphasized ? Font.Medium : Font.Normal
                color: Theme.text
            }
            Label {
                visible: row.frame.location.length > 0
                text: row.frame.location
                font.family: Theme.monospaceFamily
                font.pixelSize: row.fontSize - 2
                color: row.frame.canOpen && hover.hovered ? Theme.accent : Theme.text
                opacity: row.frame.canOpen && hover.hovered ? 1 : 0.6
                ToolTip.text: qsTr("Open in your editor")
                ToolTip.visible: row.frame.canOpen && hover.hovered
                HoverHandler {
                    id: hover
                    cursorShape: row.frame.canOpen ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
                TapHandler {
                    enabled: row.frame.canOpen
                    onTapped: row.open(row.frame.path, row.frame.line)
                }
            }
        }
    }
}
