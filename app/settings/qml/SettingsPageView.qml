import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The frame every settings page stands in: the sidebar along the leading edge, and a
// scrolling column with the title bar (history buttons, the page's title, the pane's
// trailing item) above the pane's content. A row the search highlights (an item whose
// object name is the anchor's name) is scrolled to the middle and tinted.
Item {
    id: page
    required property SettingsWindowModel model
    implicitHeight: 600

    // The row the tint follows. The tint lies beside the column in the scrolled content (a
    // layout would place a child of its own as one more row), and is placed again over its
    // row whenever the pane's layout moves or resizes it after the search opened the pane.
    property Item highlightTarget: null

    function hideHighlight() {
        tint.visible = false
        page.highlightTarget = null
    }
    function placeTint() {
        if (!page.highlightTarget)
            return
        const where = page.highlightTarget.mapToItem(tint.parent, 0, 0)
        tint.x = where.x - 8
        tint.y = where.y - 4
        tint.width = page.highlightTarget.width + 16
        tint.height = page.highlightTarget.height + 8
    }
    function showHighlight() {
        const target = UiHelpers.findItem(content.item, page.model.highlighter.current)
        if (!target) {
            page.hideHighlight()
            return
        }
        page.highlightTarget = target
        page.placeTint()
        tint.visible = true
        page.scrollToHighlight()
        highlightSettling.restart()
    }
    function scrollToHighlight() {
        if (!page.highlightTarget || !tint.visible)
            return
        const where = page.highlightTarget.mapToItem(column, 0, 0)
        const middle = where.y + page.highlightTarget.height / 2 - scroll.height / 2
        scroll.contentY = Math.max(0, Math.min(middle, scroll.contentHeight - scroll.height))
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        SettingsPanel {
            objectName: "settingsSidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: 190
            sidebar: page.model.sidebar
            search: page.model.search
        }

        // A pane that lays itself out fills the area beside the sidebar.
        Loader {
            id: ownLayout
            objectName: "paneOwnLayout"
            visible: page.model.selectedOwnsLayout
            Layout.fillWidth: true
            Layout.fillHeight: true
            source: page.model.selectedOwnsLayout ? page.model.selectedContent : ""
            onLoaded: page.model.history.recordInitialPane(page.model.selectedPane, "")
        }

        Flickable {
            id: scroll
            objectName: "settingsScroll"
            visible: !page.model.selectedOwnsLayout
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 30
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                x: 15
                y: 10
                width: scroll.width - 35
                spacing: 20
                // While a pane that was just opened still lays itself out, its highlighted
                // row is kept in the middle of the view.
                onHeightChanged: {
                    page.placeTint()
                    if (highlightSettling.running)
                        page.scrollToHighlight()
                }
                onWidthChanged: page.placeTint()

                RowLayout {
                    objectName: "settingsTitleBar"
                    Layout.fillWidth: true
                    spacing: 12
                    SettingsHistoryControl { history: page.model.history }
                    Label {
                        objectName: "settingsPageTitle"
                        Layout.topMargin: 5
                        text: page.model.pageTitle
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 17
                        font.weight: Font.Medium
                    }
                    Item { Layout.fillWidth: true }
                    Loader {
                        objectName: "settingsTitleTrailing"
                        // A pane may offer an item for the end of the title bar: its
                        // content's "titlebarTrailing" component, when it declares one.
                        sourceComponent: content.item && ("titlebarTrailing" in content.item)
                                         ? Reflect.get(content.item, "titlebarTrailing") : null
                    }
                }

                Loader {
                    id: content
                    objectName: "paneContent"
                    Layout.fillWidth: true
                    source: page.model.selectedOwnsLayout ? "" : page.model.selectedContent
                    onLoaded: {
                        page.model.history.recordInitialPane(page.model.selectedPane,
                                                             page.model.integrationsDestination)
                        page.hideHighlight()
                    }
                }

                PlaceholderPage {
                    objectName: "panePlaceholder"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 300
                    visible: page.model.placeholderText.length > 0
                    heading: page.model.selectedTitle
                    message: page.model.placeholderText
                }
            }

            Rectangle {
                id: tint
                objectName: "searchHighlight"
                visible: false
                radius: 7
                color: Theme.accent
                opacity: 0.16
                parent: column.parent
            }
        }
    }

    Connections {
        target: page.highlightTarget
        function onYChanged() { page.placeTint() }
        function onHeightChanged() { page.placeTint() }
        function onWidthChanged() { page.placeTint() }
    }
    Timer {
        id: highlightSettling
        interval: 600
    }
    Timer {
        id: scrollDelay
        interval: 100
        onTriggered: page.showHighlight()
    }
    Connections {
        target: page.model.highlighter
        function onHighlightStarted() { scrollDelay.restart() }
        function onHighlightCleared() { page.hideHighlight() }
    }
}
