pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One dashboard section: a title with "See All", then the cards in a grid of up to three
// columns at least 220 wide, 24 apart.
ColumnLayout {
    id: section
    property string title
    property string seeAllTitle
    property var cards: []
    property var pendingBuild: ({})
    property var dashboard
    readonly property int columns: Math.max(1, Math.min(3, Math.floor((width + 24) / (220 + 24))))
    readonly property real columnWidth: Math.max(220, (width - 24 * (columns - 1)) / columns)
    spacing: 14

    RowLayout {
        Layout.fillWidth: true
        Label {
            text: section.title
            font.pixelSize: 20
        }
        Item {
            Layout.fillWidth: true
        }
        Button {
            flat: true
            text: section.seeAllTitle
            onClicked: section.dashboard.seeAll()
        }
    }
    GridLayout {
        Layout.fillWidth: true
        columns: section.columns
        columnSpacing: 24
        rowSpacing: 24
        PendingBuildCard {
            Layout.fillWidth: true
            Layout.preferredWidth: section.columnWidth
            Layout.maximumWidth: section.columnWidth
            visible: section.pendingBuild.title !== undefined
            card: section.pendingBuild
        }
        Repeater {
            model: section.cards
            delegate: DashboardCard {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: section.columnWidth
                Layout.maximumWidth: section.columnWidth
                card: modelData
                dashboard: section.dashboard
            }
        }
    }
}
