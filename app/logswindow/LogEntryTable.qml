import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.LogsWindow

// The entries: Level, Time and Message columns; a row's menu copies, hides like entries
// and hands the entry to Studio. Rows coming into view read further pages.
Item {
    id: table
    required property LogWindowModel model
    readonly property LogRowListModel rows: model.rows

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            spacing: 8
            Label { text: qsTr("Level"); Layout.preferredWidth: 78; font.pixelSize: Theme.captionFontSize; color: Theme.secondaryText }
            Label { text: qsTr("Time"); Layout.preferredWidth: 130; font.pixelSize: Theme.captionFontSize; color: Theme.secondaryText }
            Label { text: qsTr("Message"); Layout.fillWidth: true; font.pixelSize: Theme.captionFontSize; color: Theme.secondaryText }
        }

        ListView {
            id: list
            objectName: "entryList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: table.rows
            currentIndex: table.rows.selectedRow
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: rowItem
                required property int index
                required property string levelText
                required property string levelColor
                required property string timeLabel
                required property string occurrenceText
                required property string fileName
                required property string countText
                required property string messageKey
                width: ListView.view.width
                implicitHeight: cells.implicitHeight + 6
                color: ListView.isCurrentItem ? Theme.accent : "transparent"

                // A row on screen may be the last one: the model reads the next page then.
                Component.onCompleted: rowItem.ListView.view.model.rowShown(rowItem.index)

                RowLayout {
                    id: cells
                    x: 8
                    width: parent.width - 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Item {
                        Layout.preferredWidth: 78
                        implicitHeight: badge.implicitHeight
                        LevelBadge {
                            id: badge
                            levelText: rowItem.levelText
                            levelColor: rowItem.levelColor
                            selectedRow: rowItem.ListView.isCurrentItem
                        }
                    }
                    Label {
                        Layout.preferredWidth: 130
                        text: rowItem.timeLabel
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        color: rowItem.ListView.isCurrentItem ? "white" : Theme.secondaryText
                        ToolTip.text: rowItem.occurrenceText
                        ToolTip.visible: timeHover.hovered
                        ToolTip.delay: 500
                        HoverHandler { id: timeHover }
                    }
                    Label {
                        visible: rowItem.fileName.length > 0
                        text: rowItem.fileName
                        font.pixelSize: 10
                        leftPadding: 5
                        rightPadding: 5
                        topPadding: 1
                        bottomPadding: 1
                        color: Theme.secondaryText
                        background: Rectangle { radius: height / 2; color: Qt.rgba(0.5, 0.5, 0.5, 0.12) }
                    }
                    Label {
                        visible: rowItem.countText.length > 0
                        text: rowItem.countText
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        leftPadding: 5
                        rightPadding: 5
                        topPadding: 1
                        bottomPadding: 1
                        color: Theme.secondaryText
                        background: Rectangle { radius: height / 2; color: Qt.rgba(0.5, 0.5, 0.5, 0.16) }
                    }
                    Label {
                        objectName: "message"
                        Layout.fillWidth: true
                        text: rowItem.messageKey
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: rowItem.ListView.isCurrentItem ? "white" : Theme.text
                    }
                }

                TapHandler {
                    onTapped: rowItem.ListView.view.model.select(rowItem.index)
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        menu.studio = rowItem.ListView.view.model.canSendToStudio()
                        menu.popup()
                    }
                }
                Menu {
                    id: menu
                    property bool studio: false
                    MenuItem { text: qsTr("Copy Message"); onTriggered: rowItem.ListView.view.model.copyMessage(rowItem.index) }
                    MenuItem { text: qsTr("Copy Raw Entry"); onTriggered: rowItem.ListView.view.model.copyRawEntry(rowItem.index) }
                    MenuItem { text: qsTr("Copy as Markdown"); onTriggered: rowItem.ListView.view.model.copyMarkdown(rowItem.index) }
                    MenuSeparator {}
                    MenuItem { text: qsTr("Hide Entries Like This"); onTriggered: rowItem.ListView.view.model.hideEntriesLike(rowItem.index) }
                    MenuSeparator { visible: menu.studio; height: visible ? implicitHeight : 0 }
                    MenuItem {
                        visible: menu.studio
                        height: visible ? implicitHeight : 0
                        text: qsTr("Fix with AI")
                        onTriggered: rowItem.ListView.view.model.fixWithAI(rowItem.index)
                    }
                }
            }
        }
    }

    ListPositionRequest { view: list; request: table.model.scrollRequest; index: table.model.scrollRow; mode: ListView.Contain }
}
