import QtQuick
import Zenk.SitesWindow

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// A section in the grid: its header and, while expanded, its cards in as many columns
// as the model's column rule gives.
Column {
    id: gridSection
    required property SitesBrowserModel model
    required property var section
    spacing: 12

    SiteSectionHeader {
        section: gridSection.section
        onToggled: gridSection.model.toggleCollapsed(gridSection.section.title)
    }

    Grid {
        visible: gridSection.section.isExpanded
        columns: gridSection.model.columnCount
        spacing: 16

        Repeater {
            model: gridSection.section.isExpanded ? gridSection.section.families : []
            delegate: SiteGridCard {
                required property var modelData
                family: modelData
                model: gridSection.model
                width: gridSection.model.cardWidth
            }
        }
    }
}
