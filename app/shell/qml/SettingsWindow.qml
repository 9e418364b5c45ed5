import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Shell
import Zenk.Ui

// The settings window: a toolbar of panes and the selected pane's content.
ApplicationWindow {
    id: window
    required property SettingsWindowModel model
    required property ApiAvailabilityModel apiAvailability
    color: Theme.windowBackground
    visible: false

    header: Column {
        ApiUnavailableBanner {
            width: parent.width
            availability: window.apiAvailability
        }
        ToolBar {
            objectName: "paneBar"
            width: parent.width
            RowLayout {
                anchors.fill: parent
                spacing: 0
                Repeater {
                    model: window.model.panes
                    delegate: ToolButton {
                        required property SettingsPane modelData
                        objectName: "pane_" + modelData.identifier
                        text: modelData.title
                        checked: modelData.selected
                        onClicked: modelData.select()
                    }
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    Loader {
        objectName: "paneContent"
        anchors.fill: parent
        source: window.model.selectedContent
    }

    PlaceholderPage {
        objectName: "panePlaceholder"
        anchors.fill: parent
        visible: window.model.placeholderText.length > 0
        heading: window.model.selectedTitle
        message: window.model.placeholderText
    }
}
