import QtQuick
import QtQuick.Controls

// A plain search box whose text follows `search`. Escape and every other key keep the
// field's standard behaviour.
//   search: the text shown (bind it)
//   signal searchEdited(string text): the user changed the text (every keystroke)
TextField {
    id: field
    property string search
    signal searchEdited(string text)
    text: field.search
    placeholderText: qsTr("Search")
    selectByMouse: true
    onTextEdited: field.searchEdited(field.text)
}
