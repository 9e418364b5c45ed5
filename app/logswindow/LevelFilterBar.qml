import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.LogsWindow

// "All", a chip per level, a chip per hidden pattern, and the grouping toggle.
Item {
    id: bar
    required property LogFilterChipsModel chips
    implicitHeight: row.implicitHeight + 14

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 6

        ListView {
            objectName: "chipList"
            Layout.fillWidth: true
            implicitHeight: 24
            orientation: ListView.Horizontal
            spacing: 6
            clip: true
            model: bar.chips
            delegate: LevelFilterChip {
                id: chipItem
                required property int index
                required property string kind
                required property string title
                required property string countText
                required property string chipColor
                required property bool active
                required property string helpText
                required property string glyph
                chipKind: kind
                chipTitle: title
                chipCount: countText
                dotColor: chipColor
                chipActive: active
                chipHelp: helpText
                chipGlyph: glyph
                onClicked: chipItem.ListView.view.model.press(chipItem.index)
            }
        }

        Button {
            objectName: "groupToggle"
            flat: true
            checkable: false
            text: bar.chips.groupButtonTitle
            font.pixelSize: 11
            ToolTip.text: bar.chips.groupHelp
            ToolTip.visible: hovered
            background: Rectangle {
                radius: height / 2
                color: bar.chips.groupDuplicates
                       ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
                       : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)
                border.width: 1
                border.color: bar.chips.groupDuplicates
                              ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.5)
                              : "transparent"
            }
            onClicked: bar.chips.toggleGrouping()
        }
    }
}
