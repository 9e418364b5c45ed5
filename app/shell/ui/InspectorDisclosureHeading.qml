import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A heading that collapses and expands its section. The flag is the caller's: bind
// `isExpanded` and store the new value from `expandToggled`.
//   title: the heading's text
//   count: shown in a capsule while collapsed when at least 1
//   isExpanded: whether the section's body shows; the chevron points down while expanded
//   signal expandToggled(bool expanded): a press asks for the other state
AbstractButton {
    id: heading
    property string title
    property int count: 0
    property bool isExpanded: true
    signal expandToggled(bool expanded)

    objectName: "disclosureHeading"
    padding: 0
    hoverEnabled: true
    ToolTip.visible: heading.hovered
    ToolTip.delay: 800
    ToolTip.text: UiHelpers.disclosureHelp(heading.title, heading.isExpanded)
    Accessible.name: UiHelpers.disclosureHelp(heading.title, heading.isExpanded)
    onClicked: heading.expandToggled(!heading.isExpanded)

    contentItem: Row {
        spacing: 6
        InspectorSectionHeading {
            anchors.verticalCenter: parent.verticalCenter
            title: heading.title
        }
        Rectangle {
            objectName: "disclosureCount"
            anchors.verticalCenter: parent.verticalCenter
            visible: UiHelpers.disclosureShowsCount(heading.count, heading.isExpanded)
            width: countLabel.implicitWidth + 10
            height: countLabel.implicitHeight + 2
            radius: height / 2
            color: Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.12)
            Label {
                id: countLabel
                anchors.centerIn: parent
                text: heading.count
                font.pixelSize: Theme.caption2FontSize
                color: Theme.secondaryText
            }
        }
        SymbolImage {
            objectName: "disclosureChevron"
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            size: 8
            rotation: heading.isExpanded ? 90 : 0
            Behavior on rotation { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
    }
}
