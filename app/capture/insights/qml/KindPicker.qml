import QtQuick
import QtQuick.Controls
import Zenk.Insights

// One segment per option; a right click on a segment offers its colour.
Row {
    id: picker
    required property DumpServerLogModel body
    spacing: 5

    Repeater {
        model: picker.body.pickerSegments
        delegate: Button {
            id: segment
            required property KindSegment modelData
            objectName: "segment_" + segment.modelData.option
            text: segment.modelData.label
            checkable: true
            checked: segment.modelData.selected
            flat: !checked
            padding: 4
            onClicked: segment.modelData.select()
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: colours.popup()
            }
            Menu {
                id: colours
                MenuItem { text: "red"; onTriggered: segment.modelData.chooseColor(text) }
                MenuItem { text: "orange"; onTriggered: segment.modelData.chooseColor(text) }
                MenuItem { text: "yellow"; onTriggered: segment.modelData.chooseColor(text) }
                MenuItem { text: "green"; onTriggered: segment.modelData.chooseColor(text) }
                MenuItem { text: "purple"; onTriggered: segment.modelData.chooseColor(text) }
                MenuItem { text: "blue"; onTriggered: segment.modelData.chooseColor(text) }
                MenuItem { text: "gray"; onTriggered: segment.modelData.chooseColor(text) }
            }
        }
    }
}
