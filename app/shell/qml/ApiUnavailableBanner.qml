import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Shell
import Zenk.Ui

// The line at the top of a window while the internal API is down: what failed and
// what depends on it. Hidden while the API serves.
Pane {
    id: banner
    required property ApiAvailabilityModel availability
    objectName: "apiUnavailableBanner"
    visible: banner.availability !== null && banner.availability.down
    padding: Theme.spacing
    background: Rectangle { color: Theme.alertRed; opacity: 0.15 }

    ColumnLayout {
        width: banner.availableWidth
        spacing: 2
        Label {
            objectName: "apiUnavailableStatus"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.bold: true
            color: Theme.text
            text: banner.availability ? banner.availability.statusLine : ""
        }
        Label {
            objectName: "apiUnavailableDetail"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            text: banner.availability ? banner.availability.detail : ""
        }
    }
}
