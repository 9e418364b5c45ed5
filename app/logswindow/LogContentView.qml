import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.LogsWindow

// The content column: the filter bar while there are level counts, then a progress
// indicator, the entry table over the detail with the status bar, or an empty state.
Item {
    id: content
    required property LogWindowModel model

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "toolProblem"
            Layout.fillWidth: true
            visible: content.model.toolProblem.length > 0
            text: content.model.toolProblem
            padding: 8
            wrapMode: Text.Wrap
            background: Rectangle { color: Qt.rgba(1, 0.6, 0, 0.15) }
        }

        LevelFilterBar {
            Layout.fillWidth: true
            visible: content.model.showFilterBar
            chips: content.model.chips
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
            visible: content.model.showFilterBar
        }

        ActivityIndicator {
            objectName: "loading"
            Layout.alignment: Qt.AlignCenter
            Layout.fillHeight: true
            active: content.model.contentKind === "progress"
        }

        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: content.model.contentKind === "entries"
            orientation: Qt.Vertical

            LogEntryTable {
                SplitView.minimumHeight: 150
                SplitView.fillHeight: true
                model: content.model
            }
            LogEntryDetailView {
                SplitView.minimumHeight: 200
                SplitView.preferredHeight: 320
                detail: content.model.detail
                fontSize: content.model.fontSize
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
            visible: content.model.contentKind === "entries"
        }
        LogStatusBar {
            Layout.fillWidth: true
            visible: content.model.contentKind === "entries"
            model: content.model
        }

        LogEmptyStateView {
            objectName: "emptyState"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: content.model.contentKind === "noFile" || content.model.contentKind === "empty"
            symbol: content.model.emptySymbol
            title: content.model.emptyTitle
            description: content.model.emptyDescription
        }
    }
}
