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

    FocusRing {
        shown: heading.visualFocus
    }

    contentItem: InspectorDisclosureLabel {
        title: heading.title
        count: heading.count
        isExpanded: heading.isExpanded
    }
}
