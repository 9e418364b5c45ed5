import QtQuick
import Zenk.Ui
import QtQuick.Controls

// A detail section's title: upper case, small and semibold.
Label {
    font.pixelSize: 10
    font.weight: Font.DemiBold
    font.letterSpacing: 0.5
    font.capitalization: Font.AllUppercase
    color: Theme.secondaryText
}
