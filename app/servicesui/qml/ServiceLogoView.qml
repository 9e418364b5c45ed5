import QtQuick
import Zenk.Ui

// A service type's logo, fitted into a 40 × 32 frame centred in 44 × 44 and scaled by the
// logo's own scale; a type without a logo shows a package, smaller and dimmed.
//   logo: the logo's symbol (ServiceSheetModel's "logo" of a card)
//   logoScale: its scale
//   generic: true for the package that stands in for a missing logo
//   tint: the logo's colour
Item {
    id: logoView
    property string logo
    property real logoScale: 1
    property bool generic: false
    property color tint: Theme.text
    implicitWidth: 44
    implicitHeight: 44

    SymbolImage {
        objectName: "serviceLogo"
        anchors.centerIn: parent
        name: logoView.logo
        size: logoView.generic ? 22 : Math.round(32 * logoView.logoScale)
        color: logoView.generic ? Theme.secondaryText : logoView.tint
    }
}
