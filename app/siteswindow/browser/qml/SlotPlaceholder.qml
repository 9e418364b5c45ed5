import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The place of a view that is not part of this build, named so nobody mistakes it for
// an empty result.
Item {
    id: placeholder
    property string heading
    property string message

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 360)
        spacing: Theme.spacing

        Label {
            objectName: "placeholderHeading"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: placeholder.heading
            font.pixelSize: Theme.titleFontSize
            color: Theme.text
        }
        Label {
            objectName: "placeholderMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: placeholder.message
            color: Theme.secondaryText
        }
    }
}
