#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// Takes the keyboard focus whenever it is put into a window and hands every key press to
// `keyDown`; no key goes further (no enclosing item sees it), also when nobody listens.
// Lists move through their rows with the arrow keys this way.
class KeyboardHandlingItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(KeyboardHandlingView)

public:
    explicit KeyboardHandlingItem(QQuickItem* parent = nullptr);

signals:
    void keyDown(int key, const QString& text, int modifiers);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
};

} // namespace zenk
