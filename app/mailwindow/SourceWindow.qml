import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A read-only window with a mail's HTML source or raw message.
ApplicationWindow {
    id: window
    property string text
    width: 1000
    height: 600
    minimumWidth: 1000
    minimumHeight: 600
    onClosing: window.destroy()
    ScrollView {
        anchors.fill: parent
        TextArea {
            objectName: "sourceText"
            readOnly: true
            selectByMouse: true
            font.family: Theme.monospaceFamily
            text: window.text
        }
    }
}
