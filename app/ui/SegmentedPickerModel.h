#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zenk {

class InternalAPIServer;

// Where the segments' counts and colours come from: the stored payloads of the internal
// API server and the colours of the product configuration.
class SegmentedPickerSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Stored payloads of a kind option ("All" is the total; an unknown kind 0).
    virtual int payloadCount(const QString& option) const = 0;
    // The colour name stored for a kind key; "" when it has none.
    virtual QString storedColor(const QString& kindKey) const = 0;
    // Stores the name for the kind (kinds the configuration keeps no colour for store
    // nothing) and saves the configuration; false when saving failed.
    virtual bool storeColor(const QString& kindKey, const QString& colorName) = 0;
    // Sends "color:<kind>:<name>" to every connected dump page.
    virtual void sendColor(const QString& kindKey, const QString& colorName) = 0;
signals:
    void countsChanged();
};

// The source of the running application.
class PayloadKindSource : public SegmentedPickerSource {
    Q_OBJECT
public:
    PayloadKindSource(InternalAPIServer* server, QObject* parent = nullptr);
    int payloadCount(const QString& option) const override;
    QString storedColor(const QString& kindKey) const override;
    bool storeColor(const QString& kindKey, const QString& colorName) override;
    void sendColor(const QString& kindKey, const QString& colorName) override;

private:
    QPointer<InternalAPIServer> m_server;
};

// The dumps window's filter bar: one segment per option ("All" first), each reading
// "<label> (<count>)", the selected one highlighted; a right click on a kind opens its
// colour palette. Rows expose what the view draws; hover stays the view's own state
// and is passed to backgroundOpacity().
class SegmentedPickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList options READ options WRITE setOptions NOTIFY optionsChanged)
    Q_PROPERTY(QVariantMap labels READ labels WRITE setLabels NOTIFY optionsChanged)
    Q_PROPERTY(QString selectedOption READ selectedOption WRITE setSelectedOption NOTIFY selectedOptionChanged)
    Q_PROPERTY(bool hasSource READ hasSource NOTIFY sourceChanged)

public:
    enum Role {
        OptionRole = Qt::UserRole + 1,
        LabelRole,
        TextRole,
        CountRole,
        SelectedRole,
        PrimaryColorRole,
        TextOpacityRole,
        SelectableRole,
        OpensColorMenuRole,
        ColorNameRole,
    };
    Q_ENUM(Role)

    explicit SegmentedPickerModel(QObject* parent = nullptr);

    // C++ only: the counts and colours (not owned).
    void setSource(SegmentedPickerSource* source);
    bool hasSource() const { return m_source != nullptr; }

    QStringList options() const { return m_options; }
    void setOptions(const QStringList& options);
    QVariantMap labels() const { return m_labels; }
    void setLabels(const QVariantMap& labels);
    QString selectedOption() const { return m_selected; }
    void setSelectedOption(const QString& option);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The fill's opacity from the row's `selected` and `count` and the view's hover.
    Q_INVOKABLE double backgroundOpacity(bool selected, bool hovered, int count) const;
    // Hover is tracked only on segments with something in them.
    Q_INVOKABLE bool tracksHover(int row) const;
    // A click (press and release) on a segment: selects it when it has payloads.
    Q_INVOKABLE bool click(int row);
    // Whether a right click opens the palette ("All" has none).
    Q_INVOKABLE bool rightClick(int row) const;
    // The segment appears: its colour is read from the configuration again.
    Q_INVOKABLE void loadColor(int row);
    // A colour chosen in the palette: stored and sent when it differs from the stored
    // one; false when nothing was kept (same colour, no source, saving failed).
    Q_INVOKABLE bool chooseColor(int row, const QString& colorName);
    Q_INVOKABLE void refreshCounts();

signals:
    void optionsChanged();
    void selectedOptionChanged();
    void sourceChanged();

private:
    int count(int row) const;
    QString label(int row) const;
    bool validRow(int row) const { return row >= 0 && row < m_options.size(); }

    QPointer<SegmentedPickerSource> m_source;
    QStringList m_options;
    QVariantMap m_labels;
    QString m_selected;
    QHash<QString, QString> m_colors; // option -> colour name shown ("clear" for none)
};

} // namespace zenk
