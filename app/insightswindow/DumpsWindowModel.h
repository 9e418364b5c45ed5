/*
 * Groups the models of the Insights window under one object, so that its views reach all of them
 * through constant properties. The view model comes from outside and is only pointed to; the
 * constructor makes the others as children of this object.
 */
#pragma once

#include "insightswindow/DumpServerLogModel.h"
#include "insightswindow/DumpViewModel.h"
#include "insightswindow/DumpWebViewModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// Everything the Insights window's views bind to, made once with the window.
class DumpsWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application.")
    Q_PROPERTY(zenk::DumpViewModel* viewModel READ viewModel CONSTANT)
    Q_PROPERTY(zenk::DumpViewController* controller READ controller CONSTANT)
    Q_PROPERTY(zenk::DumpWebViewModel* page READ page CONSTANT)
    Q_PROPERTY(zenk::DumpServerLogModel* body READ body CONSTANT)
    Q_PROPERTY(zenk::DumpToolbarModel* toolbar READ toolbar CONSTANT)

public:
    // pagePath: the dumps page, DumpServerVueApp/index.html among the resources.
    DumpsWindowModel(DumpsWindowEnvironment* environment, DumpViewModel* viewModel, const QString& pagePath,
                     QObject* parent = nullptr);

    DumpViewModel* viewModel() const { return m_viewModel; }
    DumpViewController* controller() const { return m_controller; }
    DumpWebViewModel* page() const { return m_page; }
    DumpServerLogModel* body() const { return m_body; }
    DumpToolbarModel* toolbar() const { return m_toolbar; }

private:
    // Not made or parented here, so it must outlive this object's use of it.
    DumpViewModel* m_viewModel;
    DumpViewController* m_controller;
    // Must stay declared before m_body: members are initialised in declaration order, and the
    // body's constructor is given this pointer.
    DumpWebViewModel* m_page;
    DumpServerLogModel* m_body;
    DumpToolbarModel* m_toolbar;
};

} // namespace zenk
