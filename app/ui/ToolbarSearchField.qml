import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The search box of a window's toolbar, placeholder "Search". Escape empties it and the
// bound text, gives the focus up and drops the focus flag; leaving it empty drops the
// flag too. Setting `isFocused` focuses it (retrying briefly until it is in a window).
//   search: the text (bind it; store the new value from `searchEdited`)
//   isFocused: the focus flag; used only when `hasFocusBinding` is true
//   hasFocusBinding: whether the caller owns a focus flag
//   signal searchEdited(string text)
//   signal focusFlagChanged(bool focused): the field set or dropped the flag
TextField {
    id: field
    property alias search: controller.search
    property alias isFocused: controller.isFocused
    property alias hasFocusBinding: controller.hasFocusBinding
    signal searchEdited(string text)
    signal focusFlagChanged(bool focused)

    text: controller.search
    placeholderText: controller.placeholder
    selectByMouse: true
    leftPadding: 26
    onTextEdited: {
        controller.textEdited(field.text)
        field.searchEdited(field.text)
    }
    onActiveFocusChanged: if (!field.activeFocus) controller.editingEnded(field.text)
    Keys.onEscapePressed: event => {
        event.accepted = controller.escapePressed()
        field.searchEdited(controller.search)
    }

    ToolbarSearchFieldController {
        id: controller
        field: field
        onIsFocusedChanged: field.focusFlagChanged(controller.isFocused)
    }
    SymbolImage {
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        name: "magnifyingglass"
        size: 12
    }
}
