import QtQuick
import Zenk.Ui
WebContentRequest {
    property QtObject page
    property int serial: 1
    request: serial; html: "<p>a</p>"; baseUrl: "file:///base/"
    scripts: page.scripts
    onScriptsTaken: (count) => page.take(count)
}
