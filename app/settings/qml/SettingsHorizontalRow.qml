import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// Label at the leading edge, the control at the trailing edge, the help text (wrapping
// onto as many lines as it needs) below them.
//   label: the row's text; helpText: "" for none
//   the children are the control
ColumnLayout {
    id: row
    property string label
    property string helpText
    default property alias content: controls.data
    Layout.fillWidth: true
    Layout.topMargin: 2
    Layout.bottomMargin: 2
    spacing: 4

    RowLayout {
        Layout.fillWidth: true
        // Takes the room the control leaves and wraps in a narrow window, so the control
        // stays at the trailing edge inside the pane.
        Label {
            objectName: "rowLabel"
            Layout.fillWidth: true
            text: row.label
            wrapMode: Text.WordWrap
            color: Theme.text
            font.pixelSize: Theme.bodyFontSize
        }
        RowLayout {
            id: controls
            spacing: 10
        }
    }
    Label {
        objectName: "rowHelpText"
        visible: row.helpText.length > 0
        Layout.fillWidth: true
        Layout.rightMargin: Theme.padding
        text: row.helpText
        wrapMode: Text.WordWrap
        color: Theme.secondaryText
        font.pixelSize: Theme.captionFontSize
    }
}
