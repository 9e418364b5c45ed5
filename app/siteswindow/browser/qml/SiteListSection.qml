import QtQuick
import Zenk.Ui
import Zenk.SitesWindow

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// A section in the list: its header and, while expanded, a panel of rows, each family's
// linked domains under it while the family shows them.
Column {
    id: listSection
    required property SitesBrowserModel model
    required property var section
    spacing: 8

    SiteSectionHeader {
        section: listSection.section
        onToggled: listSection.model.toggleCollapsed(listSection.section.title)
    }

    Rectangle {
        visible: listSection.section.isExpanded
        width: listSection.width
        implicitHeight: rows.implicitHeight
        radius: Theme.cardCornerRadius
        color: Theme.contentBackground

        Column {
            id: rows
            width: parent.width

            Repeater {
                model: listSection.section.isExpanded ? listSection.section.families : []
                delegate: Column {
                    id: familyRows
                    required property var modelData
                    width: rows.width

                    SiteListRow {
                        width: familyRows.width
                        model: listSection.model
                        family: familyRows.modelData
                    }
                    Repeater {
                        model: familyRows.modelData.showsLinkedRows ? familyRows.modelData.linkedSites : []
                        delegate: Column {
                            id: linkedRows
                            required property var modelData
                            width: familyRows.width
                            Rectangle { x: 91; width: parent.width - 91; height: 1; color: Theme.separator }
                            LinkedSiteListRow {
                                width: linkedRows.width
                                model: listSection.model
                                site: linkedRows.modelData
                            }
                        }
                    }
                    Rectangle {
                        visible: familyRows.modelData.hasTrailingDivider
                        x: familyRows.modelData.trailingDividerIndent
                        width: parent.width - familyRows.modelData.trailingDividerIndent
                        height: 1
                        color: Theme.separator
                    }
                }
            }
        }
    }
}
