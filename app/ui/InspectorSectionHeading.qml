import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A section title: caption size, semibold, secondary colour.
//   title: the text
Label {
    id: heading
    property string title
    text: heading.title
    font.pixelSize: Theme.captionFontSize
    font.weight: Font.DemiBold
    color: Theme.secondaryText
}
