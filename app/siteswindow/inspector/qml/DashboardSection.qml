pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One dashboard section: a title with "See All", then the cards in the dashboard's grid
// (its model gives the columns and the card width for the section's width). The grid is
// a positioner of cards of a set width: a card's height follows its width, which the
// cells of a layout would recompute from the cards on every pass.
ColumnLayout {
    id: section
    property string title
    property string seeAllTitle
    property var cards: []
    property var pendingBuild: ({})
    property var dashboard
    readonly property int columns: section.dashboard ? section.dashboard.gridColumns(section.width) : 1
    readonly property real columnWidth: section.dashboard ? section.dashboard.gridCardWidth(section.width) : 220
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
    Grid {
        objectName: "dashboardGrid"
        // The section's width decides the columns; the cards never widen the section.
        Layout.preferredWidth: 0
        Layout.fillWidth: true
        columns: section.columns
        columnSpacing: 24
        rowSpacing: 24
        PendingBuildCard {
            width: section.columnWidth
            visible: section.pendingBuild.title !== undefined
            card: section.pendingBuild
        }
        Repeater {
            model: section.cards
            delegate: DashboardCard {
                required property var modelData
                width: section.columnWidth
                card: modelData
                dashboard: section.dashboard
            }
        }
    }
}
