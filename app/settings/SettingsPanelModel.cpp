#include "settings/SettingsPanelModel.h"

#include "platform/AppEvents.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace zenk {

namespace {

QString componentName(double red, double green, double blue)
{
    return HexColor{red, green, blue, 1}.qmlName();
}

} // namespace

QString HexColor::qmlName() const
{
    const auto byte = [](double value) { return int(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    return QStringLiteral("#%1%2%3%4")
        .arg(byte(alpha), 2, 16, QLatin1Char('0'))
        .arg(byte(red), 2, 16, QLatin1Char('0'))
        .arg(byte(green), 2, 16, QLatin1Char('0'))
        .arg(byte(blue), 2, 16, QLatin1Char('0'))
        .toUpper();
}

std::optional<HexColor> colorFromHex(const QString& text)
{
    QString digits = text.trimmed().toUpper();
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    for (const QChar c : digits) {
        if (!QStringLiteral("0123456789ABCDEF").contains(c))
            return std::nullopt;
    }
    if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    const quint64 value = digits.toULongLong(nullptr, 16);
    const auto byteAt = [value](int shift) { return double((value >> shift) & 0xFF) / 255.0; };
    switch (digits.size()) {
    case 8:
        return HexColor{byteAt(24), byteAt(16), byteAt(8), byteAt(0)};
    case 6:
        return HexColor{byteAt(16), byteAt(8), byteAt(0), 1};
    default: {
        const auto nibbleAt = [value](int shift) { return double((value >> shift) & 0xF) / 15.0; };
        return HexColor{nibbleAt(8), nibbleAt(4), nibbleAt(0), 1};
    }
    }
}

const QList<SettingsItem>& SettingsPanelModel::items()
{
    static const QList<SettingsItem> list = {
        {QStringLiteral("General"), {}, QStringLiteral("GeneralIcon"), QStringLiteral("general"), true},
        {QStringLiteral("PHP"), {}, QStringLiteral("PHPIcon"), QStringLiteral("php"), false},
        {QStringLiteral("JavaScript"), QStringLiteral("hexagon.fill"), {}, QStringLiteral("nvm"), false},
        {QStringLiteral("AI"), QStringLiteral("sparkles"), {}, QStringLiteral("ai"), true},
        {QStringLiteral("Services"), QStringLiteral("server.rack"), {}, QStringLiteral("services"), false},
        {QStringLiteral("Sharing"), {}, QStringLiteral("LantaroIcon"), QStringLiteral("lantaro"), true},
        {QStringLiteral("Shortcuts"), {}, QStringLiteral("ShortcutsIcon"), QStringLiteral("shortcuts"), false},
        {QStringLiteral("Advanced"), QStringLiteral("wrench.and.screwdriver.fill"), {}, QStringLiteral("advanced"), false},
        {QStringLiteral("About"), QStringLiteral("questionmark.app"), {}, QStringLiteral("about"), false},
    };
    return list;
}

std::pair<QString, QString> SettingsPanelModel::iconColors(const QString& label)
{
    const auto hex = [](const char* text) { return colorFromHex(QLatin1String(text))->qmlName(); };
    if (label == QLatin1String("General"))
        return {hex("#A3A3A3"), hex("#A3A3A3")};
    if (label == QLatin1String("PHP"))
        return {hex("#505D91"), hex("#505D91")};
    if (label == QLatin1String("JavaScript"))
        return {componentName(0.4078, 0.6275, 0.3882), componentName(0.2353, 0.5294, 0.2275)};
    if (label == QLatin1String("AI"))
        return {componentName(0.6196, 0.3529, 0.9098), componentName(0.4549, 0.2392, 0.8392)};
    if (label == QLatin1String("Services"))
        return {hex("#E11D48"), hex("#E11D48")};
    if (label == QLatin1String("Sharing"))
        return {componentName(0.8314, 0.0039, 0.6118), componentName(0.9059, 0.5725, 0.3451)};
    if (label == QLatin1String("Shortcuts"))
        return {hex("#3B82F6"), hex("#3B82F6")};
    if (label == QLatin1String("About"))
        return {hex("#DB2777"), hex("#DB2777")};
    return {componentName(0.7098, 0.7098, 0.7255), componentName(0.5569, 0.5569, 0.5765)};
}

QString SettingsPanelModel::paneAfterKey(const QString& activeItem, int key)
{
    const QList<SettingsItem>& list = items();
    const qsizetype count = list.size();
    qsizetype index = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (list.at(i).paneIdentifier == activeItem) {
            index = i;
            break;
        }
    }
    if (key == Qt::Key_Down)
        return list.at((index + 1) % count).paneIdentifier;
    if (key == Qt::Key_Up)
        return list.at((index + count - 1) % count).paneIdentifier;
    return {};
}

SettingsPanelModel::SettingsPanelModel(QObject* parent) : QAbstractListModel(parent) {}

void SettingsPanelModel::setActiveItem(const QString& identifier)
{
    if (identifier == m_activeItem)
        return;
    m_activeItem = identifier;
    emit activeItemChanged();
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {ActiveRole});
}

int SettingsPanelModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(items().size());
}

QVariant SettingsPanelModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SettingsItem& item = items().at(index.row());
    switch (role) {
    case LabelRole: return item.label;
    case IconRole: return item.icon;
    case ImageRole: return item.image;
    case PaneRole: return item.paneIdentifier;
    case BottomSpacingRole: return item.bottomSpacing;
    case ActiveRole: return item.paneIdentifier == m_activeItem;
    case GradientTopRole: return iconColors(item.label).first;
    case GradientBottomRole: return iconColors(item.label).second;
    default: return {};
    }
}

QHash<int, QByteArray> SettingsPanelModel::roleNames() const
{
    return {{LabelRole, "label"}, {IconRole, "icon"}, {ImageRole, "image"}, {PaneRole, "paneIdentifier"},
            {BottomSpacingRole, "bottomSpacing"}, {ActiveRole, "isActive"}, {GradientTopRole, "gradientTop"},
            {GradientBottomRole, "gradientBottom"}};
}

void SettingsPanelModel::requestSettingsPanel(const QString& paneIdentifier)
{
    QMetaObject::invokeMethod(
        &AppEvents::shared(),
        [paneIdentifier] {
            AppEvents::shared().notify(QStringLiteral("ShowSettingsPanel"), {{QStringLiteral("panel"), paneIdentifier}});
        },
        Qt::QueuedConnection);
}

bool SettingsPanelModel::handleKey(int key)
{
    const QString pane = paneAfterKey(m_activeItem, key);
    if (pane.isEmpty())
        return false;
    requestSettingsPanel(pane);
    return true;
}

QString SettingsPanelModel::hexColor(const QString& text)
{
    const auto color = colorFromHex(text);
    return color ? color->qmlName() : QString();
}

} // namespace zenk
