import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The label of InspectorDisclosureHeading: the title, the count capsule while collapsed,
// the chevron (right while collapsed, down while expanded, turned over 0.15 s).
//   title, count, isExpanded: as the heading's
Row {
    id: label
    property string title
    property int count: 0
    property bool isExpanded: true
    spacing: Theme.disclosureSpacing

    InspectorSectionHeading {
        anchors.verticalCenter: label.verticalCenter
        title: label.title
    }
    Rectangle {
        objectName: "disclosureCount"
        anchors.verticalCenter: label.verticalCenter
        visible: UiHelpers.disclosureShowsCount(label.count, label.isExpanded)
        width: capsuleText.implicitWidth + 10
        height: capsuleText.implicitHeight + 2
        radius: height / 2
        color: Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.12)
        Label {
            id: capsuleText
            anchors.centerIn: parent
            text: label.count
            font.pixelSize: Theme.caption2FontSize
            color: Theme.secondaryText
        }
    }
    SymbolImage {
        objectName: "disclosureChevron"
        anchors.verticalCenter: label.verticalCenter
        name: "chevron.right"
        size: 8
        rotation: label.isExpanded ? 90 : 0
        Behavior on rotation { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    }
}
