import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The page of a window or pane that has no screen to show (no feature registered one,
// or its content failed to load): it names the fault instead of standing empty.
Rectangle {
    id: page
    required property string heading
    required property string message
    color: Theme.windowBackground

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(page.width - 2 * Theme.padding, 460)
        spacing: Theme.spacing

        Label {
            objectName: "placeholderHeading"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.heading
            color: Theme.text
            font.pixelSize: Theme.titleFontSize
            font.bold: true
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "placeholderMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.message
            color: Theme.secondaryText
            font.pixelSize: Theme.bodyFontSize
            wrapMode: Text.WordWrap
        }
    }
}
