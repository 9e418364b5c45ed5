import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A text (a local or remote site's .env file) in a code view coloured in its syntax mode, with a fixed
// light theme in a light appearance and a fixed dark one otherwise. No line numbers and
// no line wrapping.
//   colorScheme: "light" or "dark" (the appearance by default)
//   fontSize: in pixels
//   code: the text; edits write back here unless readOnly
//   mode: the syntax mode ("dotenv")
//   readOnly: whether the text can be edited
Rectangle {
    id: view
    property string colorScheme: Theme.dark ? "dark" : "light"
    property int fontSize: 12
    property string code
    property string mode: "dotenv"
    property bool readOnly: true
    readonly property ThemedCodeController controller: codeController
    color: codeController.background

    ThemedCodeController {
        id: codeController
        document: codeText.textDocument
        mode: view.mode
        dark: view.colorScheme === "dark"
    }

    ScrollView {
        anchors.fill: parent
        TextEdit {
            id: codeText
            objectName: "codeText"
            padding: 8
            text: view.code
            readOnly: view.readOnly
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.NoWrap
            font.family: Theme.monospaceFamily
            font.pixelSize: view.fontSize
            color: codeController.textColour
            selectionColor: Theme.accent
            onTextChanged: if (!view.readOnly && codeText.text !== view.code) view.code = codeText.text
        }
    }
}
