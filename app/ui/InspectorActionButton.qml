import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A full-width bordered button with a symbol and a one-line title that shrinks to 0.8 of
// its size before it is cut; at least the Theme's action-button height, so a column of them forms equal blocks.
//   title, systemImage: the label
//   signal clicked(): the action
Button {
    id: button
    property string systemImage
    property string title
    implicitHeight: Math.max(Theme.actionButtonMinHeight, implicitContentHeight + topPadding + bottomPadding)
    text: button.title

    contentItem: InspectorActionButtonLabel {
        title: button.title
        systemImage: button.systemImage
        availableWidth: button.availableWidth
    }
}
