import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The placeholder while the inspector column opens: a loading picture, the URL and path.
Item {
    id: opening
    property string url
    property string path

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: width * 9 / 16
            color: palette.base
            ActivityIndicator {
                anchors.centerIn: parent
                active: true
            }
        }
        InspectorSection {
            Layout.fillWidth: true
            Layout.margins: 14
            Label {
                objectName: "openingUrl"
                text: opening.url
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Label {
                text: opening.path
                elide: Text.ElideMiddle
                font.pixelSize: Theme.captionFontSize
                opacity: 0.7
                Layout.fillWidth: true
            }
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
