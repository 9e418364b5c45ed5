#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// The icon table for the views: a symbol's name in the desktop's icon theme, for
// `icon.name` of a control ("chevron.backward" → "go-previous-symbolic").
class Symbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Symbols(QObject* parent = nullptr) : QObject(parent) {}

    // "" for a symbol the table does not hold.
    Q_INVOKABLE QString iconName(const QString& symbol) const;
};

} // namespace zenk
