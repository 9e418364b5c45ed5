import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The single-line field of the naming sheets. Tab, Shift-Tab and Return are reported and
// never move the focus themselves; Alt-Return is swallowed. With `stripWhitespaces` no
// blank survives typing or pasting. The initial `stringValue` fills the field; afterwards
// text flows from the field only (`changed`).
//   stringValue: the text (read it, or follow `changed`)
//   placeholder: the grey hint
//   autoFocus: take the focus once after being shown
//   tag: this field's number; focusTag / hasFocusTag: a caller's focus tag, reset to 0
//     about 0.1 s after it focused the field whose tag it names (`focusTagReset`)
//   stripWhitespaces: remove every whitespace character as the user types
//   signals: changed(), committed(), tabPressed(), backTabPressed(), focusTagReset()
TextField {
    id: field
    property alias stringValue: controller.stringValue
    property string placeholder
    property alias autoFocus: controller.autoFocus
    property alias tag: controller.tag
    property alias focusTag: controller.focusTag
    property alias hasFocusTag: controller.hasFocusTag
    property alias stripWhitespaces: controller.stripWhitespaces
    signal changed()
    signal committed()
    signal tabPressed()
    signal backTabPressed()
    signal focusTagReset()

    placeholderText: field.placeholder
    selectByMouse: true
    horizontalAlignment: TextInput.AlignLeft
    Component.onCompleted: {
        field.text = controller.stringValue
        controller.update()
    }
    onTextEdited: {
        const shown = controller.textEdited(field.text)
        if (shown !== field.text)
            field.text = shown
    }
    Keys.onPressed: event => { event.accepted = controller.keyPressed(event.key, event.modifiers) }

    FocusableTextFieldController {
        id: controller
        field: field
        onChanged: field.changed()
        onCommitted: field.committed()
        onTabPressed: field.tabPressed()
        onBackTabPressed: field.backTabPressed()
        onFocusTagChanged: if (controller.focusTag === 0) field.focusTagReset()
    }
}
