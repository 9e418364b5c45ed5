#pragma once

// The settings page frame as the shell shows it, for window tests: the page in a window of
// its own, its model answering "ShowSettingsPanel" the way the shell does (history first,
// then the pane), and lookups of items by object name.

#include "platform/AppEvents.h"
#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsWindowModel.h"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace zenk::test {

// The first item of that name under root, visible or not.
inline QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

inline QString textOf(QQuickItem* root, const QString& name)
{
    QQuickItem* item = findItem(root, name);
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

struct SettingsPage {
    std::unique_ptr<SettingsWindowModel> model;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* root = nullptr;
    QMetaObject::Connection shell;
    // The page goes before the model it binds to.
    ~SettingsPage()
    {
        QObject::disconnect(shell);
        delete root;
    }
};

inline std::unique_ptr<SettingsPage> makeSettingsPage(QQmlEngine* engine, QSize size)
{
    auto page = std::make_unique<SettingsPage>();
    page->model = std::make_unique<SettingsWindowModel>();
    SettingsWindowModel* model = page->model.get();
    page->shell = QObject::connect(&AppEvents::shared(), &AppEvents::notified, model,
                                   [model](const QString& name, const QVariantMap& info) {
                                       if (name != QLatin1String("ShowSettingsPanel"))
                                           return;
                                       const QString pane = info.value("panel").toString();
                                       if (!SettingsNavigationHistory::shared().isApplyingNavigation())
                                           SettingsNavigationHistory::shared().navigate({pane, std::nullopt});
                                       model->selectPane(pane);
                                   });
    QQmlComponent component(engine);
    component.setData("import Zenk.Settings.Views\nSettingsPageView {}", QUrl());
    page->root = qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{"model", QVariant::fromValue(model)}}));
    if (!page->root) {
        qWarning() << component.errorString();
        return page;
    }
    page->window = std::make_unique<QQuickWindow>();
    page->window->resize(size);
    page->root->setParentItem(page->window->contentItem());
    page->root->setSize(QSizeF(size));
    page->window->show();
    return page;
}

} // namespace zenk::test
