import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A row of a detail section: its title on the left, its control on the right.
//   contentRoom: the width the control may take before it runs past the row (a long
//   text shortens itself to it)
RowLayout {
    id: detailRow
    property string title
    default property alias content: holder.data
    readonly property real contentRoom: Math.max(0, detailRow.width - titleLabel.Layout.preferredWidth
                                                    - 2 * detailRow.spacing - spacer.Layout.minimumWidth)
    Layout.fillWidth: true
    Layout.leftMargin: 9
    Layout.rightMargin: 9
    Layout.topMargin: 7
    Layout.bottomMargin: 7
    spacing: 18
    Label {
        id: titleLabel
        Layout.preferredWidth: 112
        text: detailRow.title
        color: Theme.text
        font.pixelSize: 12
    }
    Item {
        id: spacer
        Layout.fillWidth: true
        Layout.minimumWidth: 12
    }
    Row {
        id: holder
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        spacing: 6
    }
}
