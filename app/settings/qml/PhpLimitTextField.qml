import QtQuick
import QtQuick.Controls
import Zenk.Settings
import Zenk.Ui

// The text field of one PHP limit. Every key goes to the field's model, which writes after
// the pause; Return and leaving the field write at once. A text the model would not write
// is outlined in red.
TextField {
    id: input
    required property PhpLimitField field
    property string placeholder: "Megabytes"
    implicitWidth: 100
    placeholderText: input.placeholder
    text: input.field ? input.field.text : ""
    enabled: input.field !== null
    onTextEdited: input.field.text = input.text
    onEditingFinished: if (input.field) input.field.commitNow()
    background: Rectangle {
        radius: Theme.cornerRadius
        color: Theme.textBackground
        border.width: 1
        border.color: input.field && !input.field.acceptable && input.text.length > 0 ? Theme.alertRed
                                                                                      : Theme.separator
    }
}
