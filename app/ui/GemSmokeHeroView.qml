import QtQuick
import Zenk.Ui

// The welcome screens' smoke around the application's icon: takes 700 × 300 while the
// smoke extends 90 above and below, fading out over the top and bottom 72.
Item {
    id: hero
    implicitWidth: 700
    implicitHeight: 300

    GemSmokeView {
        objectName: "heroSmoke"
        anchors.centerIn: parent
        width: 700
        height: 480
        imageSource: UiHelpers.resourceIcon("ZenkIcon")
        textureResourceName: "GemSmokeZenk"
        preset: "transparent"
        smokeScale: 0.38
        edgeFade: 0.15
    }
}
