/*
 * Registers the models with QML through small gadget structs that hold no data and are not meant
 * to be instantiated. Each struct points at its model with QML_FOREIGN and gives it the name QML
 * files use, so a renamed element breaks the files that mention it.
 */
#pragma once

// The sites window's C++ models as QML types. The window's controller makes them; QML
// only reads them and forwards clicks.
#include "siteswindow/browser/SiteInformationModel.h"
#include "siteswindow/browser/SiteRemoteTabsModel.h"
#include "siteswindow/browser/SitesBrowserModel.h"
#include "siteswindow/browser/SitesSidebarModel.h"
#include "siteswindow/browser/SitesWindowModel.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace zenk::sitesqml {

// Q_GADGET makes moc process the struct; without it the QML macros below would register nothing.
struct SitesWindowModelType {
    Q_GADGET
    QML_FOREIGN(zenk::SitesWindowModel)
    QML_NAMED_ELEMENT(SitesWindowModel)
    QML_UNCREATABLE("The sites window's model is made by its controller.")
};

// QML may name this type, but creating one fails with the text given here.
struct SitesBrowserModelType {
    Q_GADGET
    QML_FOREIGN(zenk::SitesBrowserModel)
    QML_NAMED_ELEMENT(SitesBrowserModel)
    QML_UNCREATABLE("Part of SitesWindowModel.")
};

struct SitesSidebarModelType {
    Q_GADGET
    QML_FOREIGN(zenk::SitesSidebarModel)
    QML_NAMED_ELEMENT(SitesSidebarModel)
    QML_UNCREATABLE("Part of SitesWindowModel.")
};

struct SiteInformationModelType {
    Q_GADGET
    QML_FOREIGN(zenk::SiteInformationModel)
    QML_NAMED_ELEMENT(SiteInformationModel)
    QML_UNCREATABLE("Part of SitesWindowModel.")
};

struct SiteRemoteTabsModelType {
    Q_GADGET
    QML_FOREIGN(zenk::SiteRemoteTabsModel)
    QML_NAMED_ELEMENT(SiteRemoteTabsModel)
    QML_UNCREATABLE("Part of SitesWindowModel.")
};

} // namespace zenk::sitesqml
