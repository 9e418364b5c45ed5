import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The frames in order; runs of vendor frames fold into one row that unfolds on a click.
Rectangle {
    id: trace
    property var groups: []
    property int fontSize: 13
    signal openFrame(string path, string line)

    implicitHeight: column.implicitHeight + 8
    radius: 8
    color: Qt.rgba(0.5, 0.5, 0.5, 0.08)

    Column {
        id: column
        y: 4
        width: parent.width
        // Qt 6.4's linter cannot see that a delegate lives in its view's scope.
        // qmllint disable unqualified
        Repeater {
            model: trace.groups
            delegate: Column {
                id: group
                required property var modelData
                property bool expanded: false
                width: column.width

                Button {
                    visible: group.modelData.collapsed
                    flat: true
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 4
                    bottomPadding: 4
                    text: UiHelpers.disclosureTitle(group.modelData.countText, group.expanded)
                    font.pixelSize: trace.fontSize - 2
                    opacity: 0.6
                    onClicked: group.expanded = !group.expanded
                }
                Repeater {
                    model: !group.modelData.collapsed || group.expanded ? group.modelData.frames : []
                    delegate: StackFrameRow {
                        required property var modelData
                        width: column.width
                        frame: modelData
                        fontSize: trace.fontSize
                        onOpen: (path, line) => trace.openFrame(path, line)
                    }
                }
            }
        }
        // qmllint enable unqualified
    }
}
