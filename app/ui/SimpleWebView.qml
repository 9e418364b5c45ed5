import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A fixed piece of HTML in a web view, loaded again whenever `htmlString` changes. Where
// the web engine is not available (offscreen tests) a plain notice takes its place.
//   htmlString: the HTML shown, with no base URL
Item {
    id: view
    property string htmlString

    Loader {
        id: engine
        objectName: "webEngineLoader"
        anchors.fill: parent
        active: WebViews.available
        source: "WebEngineContent.qml"
        onLoaded: engine.item.html = Qt.binding(() => view.htmlString)
    }
    Label {
        objectName: "webViewUnavailable"
        anchors.fill: parent
        visible: !WebViews.available
        text: WebViews.unavailableText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: Theme.secondaryText
    }
}
