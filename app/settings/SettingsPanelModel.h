#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zenk {

// A colour from a hexadecimal text, each component in 0…1.
struct HexColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const HexColor&) const = default;
    // "#AARRGGBB", the form QML reads.
    QString qmlName() const;
};

// "#RGB", "#RRGGBB" or "#RRGGBBAA", with or without "#", blanks around it ignored, any
// case; nothing for every other text.
std::optional<HexColor> colorFromHex(const QString& text);

// One entry of the settings sidebar.
struct SettingsItem {
    QString label;
    QString icon;   // a bundled symbol, "" when the item draws an image
    QString image;  // a named image of the application, "" when the item draws a symbol
    QString paneIdentifier;
    bool bottomSpacing = false;
};

// The settings sidebar: the fixed list of panes, the highlighted row (the pane the page
// shows), each row's icon gradient, and the requests that show another pane. The sidebar
// keeps no selection of its own: a click or an arrow key only posts "ShowSettingsPanel"
// (queued, as a click would) and the shell shows the pane.
class SettingsPanelModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The sidebar belongs to the settings window's model.")
    Q_PROPERTY(QString activeItem READ activeItem NOTIFY activeItemChanged)
public:
    enum Role { LabelRole = Qt::UserRole + 1, IconRole, ImageRole, PaneRole, BottomSpacingRole, ActiveRole,
                GradientTopRole, GradientBottomRole };

    static const QList<SettingsItem>& items();
    // The icon's two gradient colours by label, top first, as "#AARRGGBB".
    static std::pair<QString, QString> iconColors(const QString& label);
    // The pane an arrow key leads to from the active item: Qt::Key_Down the next, wrapping
    // to the first, Qt::Key_Up the previous, wrapping to the last; "" for any other key.
    static QString paneAfterKey(const QString& activeItem, int key);

    explicit SettingsPanelModel(QObject* parent = nullptr);

    QString activeItem() const { return m_activeItem; }
    void setActiveItem(const QString& identifier);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Posts "ShowSettingsPanel" for the pane on the next turn of the event loop.
    static void requestSettingsPanel(const QString& paneIdentifier);
    // A row was pressed and released.
    Q_INVOKABLE void request(const QString& paneIdentifier) { requestSettingsPanel(paneIdentifier); }
    // An arrow key in the sidebar; true when it requested a pane.
    Q_INVOKABLE bool handleKey(int key);
    static QString hexColor(const QString& text);

signals:
    void activeItemChanged();

private:
    QString m_activeItem;
};

} // namespace zenk
