import QtQuick
import QtQuick.Controls

// The environment file of a remote site, read-only: a spinner while it loads, then the
// text. Edits are not possible; the text always shows the model's.
Item {
    id: view
    required property bool loading
    required property string text

    BusyIndicator {
        objectName: "envSpinner"
        anchors.centerIn: parent
        running: view.loading
        visible: view.loading
    }
    ScrollView {
        anchors.fill: parent
        visible: !view.loading
        TextArea {
            objectName: "envText"
            text: view.text
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.NoWrap
            font.family: "monospace"
            font.pixelSize: 12
            background: null
        }
    }
}
