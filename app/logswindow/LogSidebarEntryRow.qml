import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts

// "All Files" or one log file: its name, its size, the accent fill when selected and a
// light tint while a search covers it. Files have a "Delete" menu.
ItemDelegate {
    id: entry
    property string title
    property string glyph
    property string sizeText
    property string helpText
    property bool selected
    property bool searchScoped
    property bool deletable
    signal activated()
    signal deleteRequested()

    topPadding: 3
    bottomPadding: 3
    rightPadding: 6
    Accessible.name: title
    ToolTip.text: helpText
    ToolTip.visible: hovered && helpText.length > 0
    ToolTip.delay: 600

    background: Rectangle {
        radius: 5
        color: entry.selected ? Theme.accent
             : entry.searchScoped ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
             : "transparent"
    }
    contentItem: RowLayout {
        spacing: 5
        Label {
            visible: entry.glyph.length > 0
            text: entry.glyph
            font.pixelSize: 10
            color: entry.selected ? "white" : Theme.secondaryText
        }
        Label {
            Layout.fillWidth: true
            text: entry.title
            elide: Text.ElideMiddle
            color: entry.selected ? "white" : Theme.text
        }
        Label {
            visible: entry.sizeText.length > 0
            text: entry.sizeText
            font.pixelSize: 10
            color: entry.selected ? Qt.rgba(1, 1, 1, 0.8) : Theme.secondaryText
        }
    }

    onClicked: activated()
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: entry.deletable
        onTapped: menu.popup()
    }
    Menu {
        id: menu
        MenuItem {
            text: qsTr("Delete")
            onTriggered: entry.deleteRequested()
        }
    }
}
