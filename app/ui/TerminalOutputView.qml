import QtQuick
import QtQuick.Controls
import Zenk.Ui

// Rendered terminal lines (the form of terminalLinesToVariant) as one selectable,
// coloured, monospaced text; the controller writes the styled text into the document.
// Opens at the end, stays at the end while the text grows; short text sits at the top.
ScrollView {
    id: view
    property var lines: []
    property real fontSize: 11
    readonly property alias controller: outputController

    clip: true
    ScrollBar.vertical.policy: ScrollBar.AsNeeded
    contentWidth: availableWidth

    TerminalOutputController {
        id: outputController
        document: outputText.textDocument
        lines: view.lines
        dark: Theme.dark
    }

    TextEdit {
        id: outputText
        objectName: "terminalOutputText"
        width: view.availableWidth
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.NoWrap
        font.family: Theme.monospaceFamily
        font.pointSize: view.fontSize
        selectionColor: Theme.accent
        onContentHeightChanged: view.contentItem.contentY = Math.max(0, outputText.contentHeight - view.availableHeight)
    }
}
