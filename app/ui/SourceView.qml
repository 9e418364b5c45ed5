import QtQuick
import Zenk.Ui

// Any text (a mail's raw source) shown literally as preformatted text: tags appear as
// written; at most 600 wide, centred, on the text-background colour.
//   sourceCode: the text
Rectangle {
    id: view
    property string sourceCode
    color: Theme.textBackground

    SimpleWebView {
        objectName: "sourceWebView"
        anchors.centerIn: parent
        width: Math.min(600, view.width - 2 * Theme.padding)
        height: view.height - 2 * Theme.padding
        htmlString: UiHelpers.sourceViewHtml(view.sourceCode)
    }
}
