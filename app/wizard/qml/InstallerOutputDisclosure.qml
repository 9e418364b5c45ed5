import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Wizard

// "Show output" / "Hide output" with the installer's rendered output below it.
ColumnLayout {
    id: disclosure
    property InstallerOutputBuffer output: null
    property real maxWidth: 540
    property real maxHeight: 220
    property bool expanded: false

    visible: disclosure.output !== null && disclosure.output.hasOutput
    spacing: 8

    Button {
        objectName: "outputToggle"
        Layout.alignment: Qt.AlignHCenter
        flat: true
        text: (disclosure.expanded ? "▾ " : "▸ ") + (disclosure.expanded ? "Hide output" : "Show output")
        font.pixelSize: Theme.calloutFontSize
        onClicked: disclosure.expanded = !disclosure.expanded
    }

    Rectangle {
        visible: disclosure.expanded
        objectName: "outputArea"
        Layout.alignment: Qt.AlignHCenter
        // As wide as offered, up to maxWidth.
        Layout.fillWidth: true
        Layout.preferredWidth: disclosure.maxWidth
        Layout.maximumWidth: disclosure.maxWidth
        // Up to maxHeight; less where the host has less room.
        Layout.fillHeight: true
        Layout.preferredHeight: disclosure.maxHeight
        Layout.maximumHeight: disclosure.maxHeight
        Layout.minimumHeight: 60
        radius: 10
        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)
        TerminalOutputView {
            objectName: "outputLines"
            anchors.fill: parent
            anchors.margins: 10
            lines: disclosure.output ? disclosure.output.lines : []
            fontSize: 11
        }
    }
}
