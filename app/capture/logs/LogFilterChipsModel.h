#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace zenk {

class LogViewerViewModel;

// The filter bar's chips: "All", one per level count, one per hidden pattern.
class LogFilterChipsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool groupDuplicates READ groupDuplicates NOTIFY groupDuplicatesChanged)
    Q_PROPERTY(QString groupTitle READ groupTitle CONSTANT)
    Q_PROPERTY(QString groupHelp READ groupHelp CONSTANT)
    Q_PROPERTY(QString groupGlyph READ groupGlyph CONSTANT)
    Q_PROPERTY(QString groupButtonTitle READ groupButtonTitle CONSTANT)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "all", "level", "exclude"
        TitleRole,
        CountTextRole,  // the count; "×" on a hidden pattern
        ColorRole,  // colour name, "" for none
        ActiveRole,
        HelpTextRole,
        GlyphRole,
    };

    explicit LogFilterChipsModel(LogViewerViewModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool groupDuplicates() const;
    QString groupTitle() const { return QStringLiteral("Group"); }
    QString groupHelp() const { return QStringLiteral("Collapse identical entries into one row with a count"); }
    QString groupGlyph() const;
    // The toggle's text: its glyph, a space, its title.
    QString groupButtonTitle() const { return groupGlyph() + QLatin1Char(' ') + groupTitle(); }

    Q_INVOKABLE void press(int index);
    Q_INVOKABLE void toggleGrouping();

signals:
    void groupDuplicatesChanged();

private:
    struct Chip {
        QString kind;
        QString text;  // level or pattern
        qint64 count = 0;
    };
    void rebuild();

    LogViewerViewModel& m_model;
    QList<Chip> m_chips;
};

} // namespace zenk
