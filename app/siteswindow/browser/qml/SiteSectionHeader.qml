import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A section's title; collapses or expands the section unless a search is active.
Item {
    id: header
    required property var section
    signal toggled()

    objectName: "sectionHeader_" + header.section.title
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: header.section.headerHelp
    ToolTip.visible: hover.hovered && header.section.isCollapsible
    ToolTip.text: header.section.headerHelp

    HoverHandler { id: hover }
    MouseArea {
        anchors.fill: parent
        enabled: header.section.isCollapsible
        onClicked: header.toggled()
    }

    RowLayout {
        id: row
        spacing: 6
        Label {
            objectName: "sectionTitle"
            text: header.section.title
            textFormat: Text.PlainText
            font.bold: true
            color: Theme.secondaryText
        }
        Rectangle {
            visible: header.section.showsCount
            implicitWidth: countLabel.implicitWidth + 12
            implicitHeight: countLabel.implicitHeight + 2
            radius: height / 2
            color: Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.12)
            Label {
                id: countLabel
                objectName: "sectionCount"
                anchors.centerIn: parent
                text: header.section.count
                font.pixelSize: Theme.captionFontSize
                color: Theme.secondaryText
            }
        }
        SymbolImage {
            visible: header.section.isCollapsible
            name: "chevron.right"
            size: 10
            color: Theme.secondaryText
            rotation: header.section.isExpanded ? 90 : 0
        }
    }
}
