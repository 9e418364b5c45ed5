#pragma once

#include "services/optional/StoredService.h"

#include <QList>

namespace zenk {

class Service;

// Joins the optional services to the service registry: at launch the registry makes a
// running service for every stored record that starts automatically.
namespace OptionalServices {

// Sets the registry's stored-services hook (reads ServiceViewModel::shared()).
void install();
// The running services of the records whose auto-start flag is set, in list order
// (records of unknown types are skipped). The caller owns them.
QList<Service*> autoStartServices(const QList<StoredService>& records);

} // namespace OptionalServices

} // namespace zenk
