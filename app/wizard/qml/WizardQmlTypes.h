#pragma once

// The wizard's C++ models as QML types. They are made in C++ (the shell makes the
// wizard; the view makes its screen rules and database row); QML reads them and
// forwards clicks.
#include "sites/SiteWizard.h"
#include "wizard/DatabasePicker.h"
#include "wizard/InstallerOutputBuffer.h"
#include "wizard/ModelPickerStore.h"
#include "wizard/PromptDictation.h"
#include "wizard/WizardScreens.h"
#include "wizard/WizardViewModel.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace zenk::wizardqml {

// The wizard interface of the sites model: the base of the wizard, with its flags.
struct SiteWizardType {
    Q_GADGET
    QML_FOREIGN(zenk::SiteWizard)
    QML_ANONYMOUS
};

struct WizardViewModelType {
    Q_GADGET
    QML_FOREIGN(zenk::WizardViewModel)
    QML_NAMED_ELEMENT(WizardViewModel)
    QML_UNCREATABLE("The application makes the wizard.")
};

struct InstallerOutputBufferType {
    Q_GADGET
    QML_FOREIGN(zenk::InstallerOutputBuffer)
    QML_NAMED_ELEMENT(InstallerOutputBuffer)
    QML_UNCREATABLE("Part of the wizard.")
};

struct ModelPickerStoreType {
    Q_GADGET
    QML_FOREIGN(zenk::ModelPickerStore)
    QML_NAMED_ELEMENT(ModelPickerStore)
    QML_UNCREATABLE("One store for the application.")
};

struct WizardScreensType {
    Q_GADGET
    QML_FOREIGN(zenk::WizardScreens)
    QML_NAMED_ELEMENT(WizardScreens)
};

struct DatabasePickerType {
    Q_GADGET
    QML_FOREIGN(zenk::DatabasePicker)
    QML_NAMED_ELEMENT(DatabasePicker)
};

struct PromptDictationType {
    Q_GADGET
    QML_FOREIGN(zenk::PromptDictation)
    QML_NAMED_ELEMENT(PromptDictation)
    QML_UNCREATABLE("Part of the wizard.")
};

} // namespace zenk::wizardqml
