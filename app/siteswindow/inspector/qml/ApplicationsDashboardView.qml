import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The applications dashboard: composer slot, favourites and recent applications as
// cards (with the pending build card), or the empty state. In the "list" layout only the
// composer, which the sites window places above its browser. The sites window sets the
// model and the layout.
Item {
    id: root
    objectName: "applicationsDashboard"
    property var model
    property string layout: "cards"
    readonly property bool listed: root.layout === "list"
    implicitWidth: 900
    implicitHeight: root.listed ? listColumn.implicitHeight : 600

    Component.onCompleted: if (root.model) root.model.dropRecentCache()

    // The list layout: the composer, 20 above, 8 below, 28 at the sides, at most 980 wide.
    Item {
        id: listColumn
        objectName: "dashboardListLayout"
        visible: root.listed
        width: root.width
        implicitHeight: listComposer.visible ? listComposer.implicitHeight + 28 : 0
        ComposerSlot {
            id: listComposer
            y: 20
            width: Math.min(root.width - 56, 980)
            x: (root.width - width) / 2
            slot: root.model && root.listed ? root.model.composer : null
        }
    }

    ScrollView {
        id: scroller
        objectName: "dashboardCards"
        visible: !root.listed
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ScrollTopRequest { flickable: scroller.contentItem; request: root.model ? root.model.scrollToTopRequest : 0 }

        ColumnLayout {
            id: column
            width: Math.min(scroller.availableWidth - 56, 980)
            x: (scroller.availableWidth - width) / 2
            spacing: 28

            Item {
                Layout.preferredHeight: 1
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.model ? root.model.buildDashboardShown : false
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "buildDashboardButton"
                    text: root.model ? root.model.buildDashboardTitle : ""
                    ToolTip.text: root.model ? root.model.buildDashboardHelp : ""
                    ToolTip.visible: hovered
                    Accessible.description: root.model ? root.model.buildDashboardHelp : ""
                    onClicked: root.model.openBuildDashboard()
                }
            }

            ComposerSlot {
                Layout.fillWidth: true
                slot: root.model && !root.listed ? root.model.composer : null
            }

            DashboardSection {
                objectName: "favoritesSection"
                Layout.fillWidth: true
                visible: root.model ? root.model.favorites.length > 0 : false
                title: root.model ? root.model.favoritesTitle : ""
                seeAllTitle: root.model ? root.model.seeAllTitle : ""
                cards: root.model ? root.model.favorites : []
                dashboard: root.model
            }

            DashboardSection {
                objectName: "recentSection"
                Layout.fillWidth: true
                visible: root.model ? root.model.hasApplications : false
                title: root.model ? root.model.recentTitle : ""
                seeAllTitle: root.model ? root.model.seeAllTitle : ""
                cards: root.model ? root.model.recent : []
                pendingBuild: root.model ? root.model.pendingBuild : ({})
                dashboard: root.model
            }

            ColumnLayout {
                objectName: "dashboardEmptyState"
                Layout.fillWidth: true
                Layout.topMargin: 40
                Layout.bottomMargin: 40
                spacing: 12
                visible: root.model ? !root.model.hasApplications : true
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "▦"
                    font.pixelSize: 32
                    opacity: 0.6
                }
                Label {
                    objectName: "dashboardEmptyTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.model ? root.model.emptyTitle : ""
                    font.pixelSize: 20
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: root.model ? root.model.emptyText : ""
                    wrapMode: Text.Wrap
                    opacity: 0.7
                }
            }
        }
    }
}
