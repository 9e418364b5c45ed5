/*
 * Gives the model classes their QML names through empty gadget structs, so the registration macros
 * stay here and out of the models' own headers.
 */
#pragma once

// The log viewer's C++ models as QML types. They are made in C++ (by the window's
// controller); QML only reads them.
#include "capture/logs/LogEntryDetailModel.h"
#include "capture/logs/LogFilterChipsModel.h"
#include "capture/logs/LogRowListModel.h"
#include "capture/logs/LogSidebarModel.h"
#include "capture/logs/LogWindowModel.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace zenk::logqml {

// QML_FOREIGN makes the registration describe the model class instead of this struct, which holds
// nothing itself.
struct LogWindowModelType {
    Q_GADGET
    QML_FOREIGN(zenk::LogWindowModel)
    QML_NAMED_ELEMENT(LogWindowModel)
    QML_UNCREATABLE("The log window's model is made by its controller.")
};

// An uncreatable type can still be named in QML, for instance as a property's type; trying to
// create one fails with the given text.
struct LogSidebarModelType {
    Q_GADGET
    QML_FOREIGN(zenk::LogSidebarModel)
    QML_NAMED_ELEMENT(LogSidebarModel)
    QML_UNCREATABLE("Part of LogWindowModel.")
};

struct LogRowListModelType {
    Q_GADGET
    QML_FOREIGN(zenk::LogRowListModel)
    QML_NAMED_ELEMENT(LogRowListModel)
    QML_UNCREATABLE("Part of LogWindowModel.")
};

struct LogFilterChipsModelType {
    Q_GADGET
    QML_FOREIGN(zenk::LogFilterChipsModel)
    QML_NAMED_ELEMENT(LogFilterChipsModel)
    QML_UNCREATABLE("Part of LogWindowModel.")
};

struct LogEntryDetailModelType {
    Q_GADGET
    QML_FOREIGN(zenk::LogEntryDetailModel)
    QML_NAMED_ELEMENT(LogEntryDetailModel)
    QML_UNCREATABLE("Part of LogWindowModel.")
};

} // namespace zenk::logqml
