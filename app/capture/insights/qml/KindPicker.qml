import QtQuick
import QtQuick.Controls
import Zenk.Insights

// One segment per option; a right click on a segment offers its colour.
Row {
    id: picker
    required property DumpServerLogModel body
    spacing: 5

    Repeater {
        model: picker.body.pickerOptions
        delegate: Button {
            id: segment
            required property string modelData
            objectName: "segment_" + modelData
            text: picker.body.labelFor(modelData)
            checkable: true
            checked: picker.body.selectedOption === modelData
            flat: !checked
            padding: 4
            onClicked: picker.body.selectedOption = modelData
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: colours.popup()
            }
            Menu {
                id: colours
                Repeater {
                    model: ["red", "orange", "yellow", "green", "purple", "blue", "gray"]
                    delegate: MenuItem {
                        required property string modelData
                        text: modelData
                        onTriggered: picker.body.chooseColor(segment.modelData, modelData)
                    }
                }
            }
        }
    }
}
