pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zenk.Ui

// Seven colour dots (red, orange, yellow, green, blue, purple, gray) in a 170 × 30 strip.
// A click on a dot chooses it; a click on the chosen dot sets "clear". Choosing does not
// close the surrounding popup.
//   selectedColor: the chosen colour's name, "" or "clear" for none
//   signal picked(string name): the name a click chose
Item {
    id: menu
    property alias selectedColor: paletteModel.selectedColor
    signal picked(string name)
    implicitWidth: 170 + 2 * Theme.spacing
    implicitHeight: 30 + 2 * Theme.spacing

    ColorPickerMenuModel {
        id: paletteModel
        onPicked: name => menu.picked(name)
    }

    Row {
        x: Theme.spacing
        y: Theme.spacing
        width: 170
        height: 30
        spacing: 5
        Repeater {
            model: paletteModel.colors
            delegate: Item {
                id: dot
                required property string modelData
                objectName: "colorDot_" + dot.modelData
                width: paletteModel.columnWidth
                height: 30
                Rectangle {
                    id: circle
                    anchors.centerIn: parent
                    width: paletteModel.dotDiameter(hover.hovered)
                    height: width
                    radius: width / 2
                    color: paletteModel.colorValue(dot.modelData, Theme.dark)
                    border.width: 1
                    border.color: Qt.rgba(0, 0, 0, 0.1)
                }
                Label {
                    objectName: "colorCheck_" + dot.modelData
                    anchors.centerIn: parent
                    visible: paletteModel.showsCheckMark(dot.modelData, paletteModel.selectedColor, hover.hovered)
                    text: "✓"
                    font.pixelSize: Theme.caption2FontSize
                    font.bold: true
                    color: "white"
                }
                HoverHandler { id: hover }
                TapHandler { onTapped: paletteModel.tap(dot.modelData) }
            }
        }
    }
}
