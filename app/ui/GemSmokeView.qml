import QtQuick
import Zenk.Ui

// Coloured smoke swirling in and around the silhouette of an image. On a GPU scene graph
// the shader draws it; on the software scene graph the processor does.
//   imageSource: the image whose silhouette shapes the smoke
//   textureResourceName: a prepared "<name>.gemtex" among the resources, tried first
//   preset: "standard" (opaque light background) or "transparent"
//   smokeScale, speed: parameters on top of the preset
//   edgeFade: fraction of the height faded out at the top and bottom (0: none)
//   controller: the effect's state (exposed for tests)
Item {
    id: view
    property alias imageSource: smoke.imageSource
    property alias textureResourceName: smoke.textureResourceName
    property alias preset: smoke.preset
    property alias smokeScale: smoke.scale
    property alias speed: smoke.speed
    property alias edgeFade: smoke.edgeFade
    readonly property GemSmokeController controller: smoke
    readonly property bool usesShader: GraphicsInfo.api !== GraphicsInfo.Software && UiHelpers.smokeShaderAvailable()

    // The smoke moves only while someone can see it: not in a hidden part of the window,
    // nor while the window is hidden, minimised or covered.
    WindowPresence {
        id: presence
        window: view.Window.window
    }
    GemSmokeController {
        id: smoke
        viewWidth: view.width
        viewHeight: view.height
        windowScale: view.Window.window ? view.Screen.devicePixelRatio : 0
        windowVisible: view.visible && presence.shown
    }

    // The shader layer exists only while it can draw: made when wanted, dropped when not.
    Loader {
        id: shaderLoader
        anchors.fill: parent
        active: view.usesShader && smoke.hasTexture
        // Qt 6.4's linter cannot see that the layer lives in this view's scope.
        // qmllint disable unqualified
        sourceComponent: GemSmokeShaderLayer {
            controller: smoke
        }
        // qmllint enable unqualified
    }
    GemSmokeSoftwareItem {
        objectName: "gemSmokeSoftware"
        anchors.fill: parent
        visible: !view.usesShader
        controller: view.usesShader ? null : smoke
    }
}
