import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The text column of a what's-new or onboarding step: the badge capsule, the 48-point
// title and the light description, wrapping inside its 360-point column and pushing
// what follows down rather than sideways.
Column {
    id: header
    required property string badge
    required property string title
    required property string description
    property string titleName: "stepTitle"
    width: 360
    spacing: 22
    Accessible.role: Accessible.Grouping
    Accessible.name: header.title

    WhatsNewBadgeCapsule {
        objectName: "stepBadge"
        badge: header.badge
    }
    Label {
        objectName: header.titleName
        width: header.width
        text: header.title
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: OnboardingTheme.text
        font.pixelSize: 48
        font.weight: Font.DemiBold
    }
    Label {
        objectName: "stepDescription"
        width: header.width
        text: header.description
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        lineHeightMode: Text.FixedHeight
        lineHeight: font.pixelSize * 1.2 + 2
        color: OnboardingTheme.secondaryGrey
        font.pixelSize: 14
        font.weight: Font.Light
    }
}
