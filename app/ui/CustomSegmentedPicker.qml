pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The dumps window's filter bar: one segment per option reading "Label (count)", the
// selected one on a soft fill; an empty segment is half transparent and cannot be chosen;
// a right click on any segment but "All" opens its colour palette, whose choice is saved
// and sent to the dump pages by the model.
//   model: a SegmentedPickerModel (options, labels, selectedOption, counts and colours)
Item {
    id: picker
    required property SegmentedPickerModel model
    implicitHeight: segments.implicitHeight + 6
    implicitWidth: segments.implicitWidth

    Row {
        id: segments
        y: 3
        spacing: Theme.segmentSpacing
        Repeater {
            model: picker.model
            delegate: Rectangle {
                id: segment
                required property int index
                required property string option
                required property int count
                required property bool selected
                required property bool selectable
                required property string text
                required property bool primaryColor
                required property real textOpacity
                required property bool opensColorMenu
                required property string colorName
                objectName: "segment_" + segment.option
                width: label.implicitWidth + 18
                height: label.implicitHeight + 4
                radius: Theme.segmentCornerRadius
                color: Qt.rgba(Theme.segmentTint.r, Theme.segmentTint.g, Theme.segmentTint.b,
                               picker.model.backgroundOpacity(segment.selected, hover.hovered, segment.count))
                Component.onCompleted: picker.model.loadColor(segment.index)

                Label {
                    id: label
                    anchors.centerIn: parent
                    text: segment.text
                    font.pixelSize: Theme.calloutFontSize
                    color: segment.primaryColor ? Theme.primary : Theme.secondaryText
                    opacity: segment.textOpacity
                }
                HoverHandler {
                    id: hover
                    enabled: segment.selectable
                }
                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    gesturePolicy: TapHandler.ReleaseWithinBounds
                    onTapped: picker.model.click(segment.index)
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        if (picker.model.rightClick(segment.index)) {
                            picker.model.loadColor(segment.index)
                            palettePopup.open()
                        }
                    }
                }
                Popup {
                    id: palettePopup
                    objectName: "palettePopup_" + segment.option
                    y: segment.height + 4
                    padding: 0
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                    ColorPickerMenu {
                        selectedColor: segment.colorName
                        onPicked: name => picker.model.chooseColor(segment.index, name)
                    }
                }
            }
        }
    }
}
