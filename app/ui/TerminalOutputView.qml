import QtQuick
import QtQuick.Controls
import Zenk.Ui

// Rendered terminal lines: each line a list of runs {text, foreground, background,
// bold, italic, underline, strikethrough, dim}, colours as "#rrggbb" or "" for the
// view's own. Scrolls to the newest line as lines arrive.
ListView {
    id: view
    property var lines: []
    property int fontSize: 11

    clip: true
    model: view.lines
    boundsBehavior: Flickable.StopAtBounds
    onCountChanged: positionViewAtEnd()
    ScrollBar.vertical: ScrollBar {}

    // Qt 6.4's linter cannot see that the delegates live in this view's scope.
    // qmllint disable unqualified
    delegate: Row {
        id: lineRow
        required property var modelData
        height: Math.max(metrics.height, implicitHeight)
        Repeater {
            model: lineRow.modelData
            delegate: Text {
                required property var modelData
                text: modelData.text
                textFormat: Text.PlainText
                font.family: Theme.monospaceFamily
                font.pixelSize: view.fontSize
                font.bold: modelData.bold
                font.italic: modelData.italic
                font.underline: modelData.underline
                font.strikeout: modelData.strikethrough
                color: modelData.foreground !== "" ? modelData.foreground : Theme.text
                opacity: modelData.dim ? 0.6 : 1
                Rectangle {
                    anchors.fill: parent
                    z: -1
                    visible: parent.modelData.background !== ""
                    color: parent.modelData.background !== "" ? parent.modelData.background : "transparent"
                }
            }
        }
    }

    FontMetrics {
        id: metrics
        font.family: Theme.monospaceFamily
        font.pixelSize: view.fontSize
    }
}
