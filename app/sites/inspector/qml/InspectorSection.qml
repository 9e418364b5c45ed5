import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A rounded card that stacks its children with 10 pt spacing and 12 pt padding.
Rectangle {
    id: section
    default property alias content: column.data
    radius: 8
    color: palette.alternateBase
    implicitHeight: column.implicitHeight + 24
    implicitWidth: column.implicitWidth + 24
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
    }
}
