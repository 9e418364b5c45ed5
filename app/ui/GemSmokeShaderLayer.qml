import QtQuick
import Zenk.Ui

// The GPU drawing of GemSmokeView: the shader over the silhouette textures, fed with the
// controller's uniform values.
//   controller: the effect's state
ShaderEffect {
    id: effect
    objectName: "gemSmokeShader"
    property GemSmokeController controller
    property var silhouette: Image {
        source: effect.controller ? effect.controller.silhouetteSource : ""
        mipmap: true
        smooth: true
        visible: false
    }
    property var softCoverage: Image {
        source: effect.controller ? effect.controller.softCoverageSource : ""
        mipmap: true
        smooth: true
        visible: false
    }
    property vector4d color0: effect.controller ? effect.controller.color0 : Qt.vector4d(0, 0, 0, 0)
    property vector4d color1: effect.controller ? effect.controller.color1 : Qt.vector4d(0, 0, 0, 0)
    property vector4d color2: effect.controller ? effect.controller.color2 : Qt.vector4d(0, 0, 0, 0)
    property vector4d color3: effect.controller ? effect.controller.color3 : Qt.vector4d(0, 0, 0, 0)
    property vector4d color4: effect.controller ? effect.controller.color4 : Qt.vector4d(0, 0, 0, 0)
    property vector4d color5: effect.controller ? effect.controller.color5 : Qt.vector4d(0, 0, 0, 0)
    property vector4d colorBack: effect.controller ? effect.controller.colorBack : Qt.vector4d(0, 0, 0, 0)
    property vector4d colorInner: effect.controller ? effect.controller.colorInner : Qt.vector4d(0, 0, 0, 0)
    property size resolution: effect.controller ? effect.controller.resolution : Qt.size(0, 0)
    property real time: effect.controller ? effect.controller.time : 0
    property real smokeScale: effect.controller ? effect.controller.scale : 1
    property real imageAspect: effect.controller ? effect.controller.imageAspect : 1
    property real innerDistortion: effect.controller ? effect.controller.innerDistortion : 0
    property real outerDistortion: effect.controller ? effect.controller.outerDistortion : 0
    property real outerGlow: effect.controller ? effect.controller.outerGlow : 0
    property real innerGlow: effect.controller ? effect.controller.innerGlow : 0
    property real offset: effect.controller ? effect.controller.offset : 0
    property real angle: effect.controller ? effect.controller.angle : 0
    property real size: effect.controller ? effect.controller.size : 1
    property real colorCount: effect.controller ? effect.controller.colorCount : 0
    property real edgeFade: effect.controller ? effect.controller.edgeFade : 0
    fragmentShader: "qrc:/Zenk/Ui/shaders/gemsmoke.frag.qsb"
}
