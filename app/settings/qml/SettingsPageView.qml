import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Settings.Views
import Zenk.Ui

// The frame every settings page stands in: the sidebar along the leading edge, and a
// scrolling column with the title bar (history buttons, the page's title, the pane's
// trailing item) above the pane's content. A row the search highlights (an item whose
// object name is the anchor's name) is scrolled to the middle and tinted.
Item {
    id: page
    required property SettingsWindowModel model
    implicitHeight: 600

    // The tint's place and the scroll that keeps its row in the middle come from C++;
    // the tint lies beside the column in the scrolled content (a layout would place a
    // child of its own as one more row).
    SettingsHighlightPlacement {
        id: placement
        highlighter: page.model.highlighter
        root: content.item
        frame: column.parent
        viewHeight: scroll.height
        contentHeight: scroll.contentHeight
    }
    Binding {
        target: scroll
        property: "contentY"
        value: placement.scrollTarget
        when: placement.following
        restoreMode: Binding.RestoreNone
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
                    onLoaded: page.model.history.recordInitialPane(page.model.selectedPane,
                                                                   page.model.integrationsDestination)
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
                visible: placement.tintVisible
                x: placement.tint.x
                y: placement.tint.y
                width: placement.tint.width
                height: placement.tint.height
                radius: 7
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                opacity: placement.tintOpacity
                Behavior on opacity {
                    NumberAnimation { duration: placement.fadeDuration; easing.type: Easing.InOutQuad }
                }
                parent: column.parent
            }
        }
    }
}
