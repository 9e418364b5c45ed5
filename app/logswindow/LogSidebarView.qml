import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.LogsWindow

// The sites with logs; under the selected site "All Files" and its log files. The filter
// field sits at the bottom once there are many sites.
Pane {
    id: pane
    required property LogWindowModel model
    readonly property LogSidebarModel sidebar: model.sidebar
    padding: 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: list
            objectName: "sidebarList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: pane.sidebar
            delegate: Item {
                id: row
                required property int index
                required property string kind
                required property string title
                required property bool selected
                required property bool expanded
                required property bool searchScoped
                required property string sizeText
                required property string helpText
                required property string glyph
                width: ListView.view.width
                implicitHeight: kind === "site" ? siteRow.implicitHeight : entryRow.implicitHeight

                ItemDelegate {
                    id: siteRow
                    width: parent.width
                    visible: row.kind === "site"
                    text: UiHelpers.disclosureTitle(row.title, row.expanded)
                    font.bold: row.selected
                    onClicked: row.ListView.view.model.activate(row.index)
                }
                LogSidebarEntryRow {
                    id: entryRow
                    width: parent.width
                    visible: row.kind !== "site"
                    leftPadding: 22
                    title: row.title
                    glyph: row.glyph
                    sizeText: row.sizeText
                    helpText: row.helpText
                    selected: row.selected
                    searchScoped: row.searchScoped
                    deletable: row.kind === "file"
                    onActivated: row.ListView.view.model.activate(row.index)
                    onDeleteRequested: row.ListView.view.model.requestDelete(row.index)
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
            visible: pane.sidebar.showFilter
        }
        TextField {
            objectName: "siteFilter"
            Layout.fillWidth: true
            Layout.margins: 8
            visible: pane.sidebar.showFilter
            placeholderText: pane.sidebar.filterPlaceholder
            text: pane.sidebar.filter
            onTextEdited: pane.sidebar.filter = text
        }
    }

    Label {
        objectName: "noSites"
        anchors.centerIn: parent
        visible: pane.sidebar.showNoSites
        text: pane.sidebar.noSitesText
        opacity: 0.6
    }

    ListPositionRequest {
        view: list
        request: pane.model.sidebarScrollRequest
        index: pane.model.sidebarScrollRow
        mode: ListView.Center
    }
}
