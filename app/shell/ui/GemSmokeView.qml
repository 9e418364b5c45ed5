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

    GemSmokeController {
        id: smoke
        viewWidth: view.width
        viewHeight: view.height
        windowScale: view.Window.window ? view.Screen.devicePixelRatio : 0
        windowVisible: view.visible && view.Window.window !== null && view.Window.window.visible
    }

    Loader {
        anchors.fill: parent
        active: view.usesShader && smoke.hasTexture
        sourceComponent: ShaderEffect {
            id: effect
            property var silhouette: Image { source: smoke.silhouetteSource; mipmap: true; smooth: true; visible: false }
            property var softCoverage: Image { source: smoke.softCoverageSource; mipmap: true; smooth: true; visible: false }
            property vector4d color0: smoke.color0
            property vector4d color1: smoke.color1
            property vector4d color2: smoke.color2
            property vector4d color3: smoke.color3
            property vector4d color4: smoke.color4
            property vector4d color5: smoke.color5
            property vector4d colorBack: smoke.colorBack
            property vector4d colorInner: smoke.colorInner
            property size resolution: smoke.resolution
            property real time: smoke.time
            property real smokeScale: smoke.scale
            property real imageAspect: smoke.imageAspect
            property real innerDistortion: smoke.innerDistortion
            property real outerDistortion: smoke.outerDistortion
            property real outerGlow: smoke.outerGlow
            property real innerGlow: smoke.innerGlow
            property real offset: smoke.offset
            property real angle: smoke.angle
            property real size: smoke.size
            property real colorCount: smoke.colorCount
            property real edgeFade: smoke.edgeFade
            fragmentShader: "qrc:/Zenk/Ui/shaders/gemsmoke.frag.qsb"
        }
    }
    Loader {
        anchors.fill: parent
        active: !view.usesShader
        sourceComponent: GemSmokeSoftwareItem {
            objectName: "gemSmokeSoftware"
            controller: smoke
        }
    }
}
