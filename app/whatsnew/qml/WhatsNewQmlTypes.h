#pragma once

// The what's-new models as QML types. They are made in C++ with each window; QML only
// reads them and forwards clicks.
#include "whatsnew/StudioWhatsNewModel.h"
#include "whatsnew/WhatsNewFlowModel.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace zenk::whatsnewqml {

struct WhatsNewFlowModelType {
    Q_GADGET
    QML_FOREIGN(zenk::WhatsNewFlowModel)
    QML_NAMED_ELEMENT(WhatsNewFlowModel)
    QML_UNCREATABLE("Made with the general edition's window.")
};

struct StudioWhatsNewModelType {
    Q_GADGET
    QML_FOREIGN(zenk::StudioWhatsNewModel)
    QML_NAMED_ELEMENT(StudioWhatsNewModel)
    QML_UNCREATABLE("Made with the Studio edition's window.")
};

} // namespace zenk::whatsnewqml
