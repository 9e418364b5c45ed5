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
        Label {
            objectName: "rowLabel"
            text: row.label
            color: Theme.text
            font.pixelSize: Theme.bodyFontSize
        }
        Item { Layout.fillWidth: true }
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
