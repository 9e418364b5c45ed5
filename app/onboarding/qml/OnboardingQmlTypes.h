#pragma once

// The first-run flow's C++ models as QML types. They are made in C++ (by the window's
// content or by the flow itself); QML only reads them and forwards clicks.
#include "onboarding/LaunchAtLogin.h"
#include "onboarding/NodeDownloadManager.h"
#include "onboarding/OnboardingFlowModel.h"
#include "onboarding/OnboardingSetupManager.h"
#include "onboarding/PhpVersionsManager.h"
#include "onboarding/SitesPathModel.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace zenk::onboardingqml {

struct OnboardingFlowModelType {
    Q_GADGET
    QML_FOREIGN(zenk::OnboardingFlowModel)
    QML_NAMED_ELEMENT(OnboardingFlowModel)
    QML_UNCREATABLE("The onboarding window's content makes its flow.")
};

struct OnboardingSetupManagerType {
    Q_GADGET
    QML_FOREIGN(zenk::OnboardingSetupManager)
    QML_NAMED_ELEMENT(OnboardingSetupManager)
    QML_UNCREATABLE("Made by the flow for its setup step.")
};

struct PhpVersionsManagerType {
    Q_GADGET
    QML_FOREIGN(zenk::PhpVersionsManager)
    QML_NAMED_ELEMENT(PhpVersionsManager)
    QML_UNCREATABLE("Part of OnboardingSetupManager.")
};

struct NodeDownloadManagerType {
    Q_GADGET
    QML_FOREIGN(zenk::NodeDownloadManager)
    QML_NAMED_ELEMENT(NodeDownloadManager)
    QML_UNCREATABLE("Part of OnboardingSetupManager.")
};

struct SitesPathModelType {
    Q_GADGET
    QML_FOREIGN(zenk::SitesPathModel)
    QML_NAMED_ELEMENT(SitesPathModel)
    QML_UNCREATABLE("Made by the flow for its sites folder step.")
};

struct LaunchAtLoginType {
    Q_GADGET
    QML_FOREIGN(zenk::LaunchAtLogin)
    QML_NAMED_ELEMENT(LaunchAtLogin)
    QML_UNCREATABLE("Part of OnboardingFlowModel.")
};

} // namespace zenk::onboardingqml
