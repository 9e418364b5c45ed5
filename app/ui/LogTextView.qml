import QtQuick
import QtQuick.Controls
import Zenk.Ui

// Read-only log text in a 14-pixel monospaced font. Every "/path/file.php(12)" is a
// link; a double click on one opens the file at that line in the user's editor. With
// line numbers a ruler shows them and the current line is highlighted; without them the
// view shows no scroll bars. Setting the same text again leaves the view as it is.
//   text: the log text
//   options: LogTextController.WrapLines (1) | LogTextController.ShowLineNumbers (2)
//   selectionStart / selectionEnd (read only): the selection, as the user makes it
//   controller: the view's controller (exposed for tests)
Rectangle {
    id: view
    property alias text: logController.text
    property alias options: logController.options
    readonly property alias selectionStart: logController.selectionStart
    readonly property alias selectionEnd: logController.selectionEnd
    readonly property LogTextController controller: logController
    color: "transparent"

    LogTextController {
        id: logController
        document: textArea.textDocument
        linkColor: Theme.accent
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        ScrollBar.vertical.policy: logController.showLineNumbers ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        ScrollBar.horizontal.policy: logController.showLineNumbers && !logController.wrapLines
                                     ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff

        Row {
            spacing: 6
            Rectangle {
                objectName: "lineNumberRuler"
                visible: logController.showLineNumbers
                width: ruler.implicitWidth + 12
                height: Math.max(textArea.implicitHeight, scroller.height)
                color: Theme.windowBackground
                Rectangle {
                    visible: logController.showLineNumbers
                    y: textArea.cursorRectangle.y + textArea.topPadding
                    width: parent.width
                    height: textArea.cursorRectangle.height
                    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14)
                }
                Text {
                    id: ruler
                    x: 6
                    y: textArea.topPadding
                    text: logController.lineNumbers
                    horizontalAlignment: Text.AlignRight
                    font.family: Theme.monospaceFamily
                    font.pixelSize: logController.fontPixelSize
                    color: Theme.secondaryText
                }
            }
            TextEdit {
                id: textArea
                objectName: "logTextArea"
                width: logController.wrapLines
                       ? scroller.width - (logController.showLineNumbers ? ruler.implicitWidth + 18 : 0)
                       : Math.max(implicitWidth, 10)
                readOnly: true
                selectByMouse: true
                persistentSelection: true
                textFormat: TextEdit.PlainText
                wrapMode: logController.wrapLines ? TextEdit.WrapAnywhere : TextEdit.NoWrap
                font.family: Theme.monospaceFamily
                font.pixelSize: logController.fontPixelSize
                color: Theme.text
                selectionColor: Theme.accent
                onSelectionStartChanged: logController.setSelection(textArea.selectionStart, textArea.selectionEnd)
                onSelectionEndChanged: logController.setSelection(textArea.selectionStart, textArea.selectionEnd)
                onCursorPositionChanged: logController.setSelection(textArea.selectionStart, textArea.selectionEnd)

                Rectangle {
                    visible: logController.showLineNumbers
                    z: -1
                    y: textArea.cursorRectangle.y
                    width: textArea.width
                    height: textArea.cursorRectangle.height
                    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
                }
                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    onDoubleTapped: eventPoint => logController.openLinkAt(textArea.positionAt(eventPoint.position.x, eventPoint.position.y))
                }
            }
        }
    }
}
