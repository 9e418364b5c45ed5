import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The environment file of a remote site, read-only: a spinner while it loads, then the
// text in the code view. Edits are not possible; the text always shows the model's.
Item {
    id: view
    required property bool loading
    required property string text

    ActivityIndicator {
        objectName: "envSpinner"
        anchors.centerIn: parent
        active: view.loading
    }
    ThemedCodeView {
        objectName: "envText"
        anchors.fill: parent
        visible: !view.loading
        code: view.text
        mode: "dotenv"
        fontSize: 12
        readOnly: true
        color: "transparent"
    }
}
