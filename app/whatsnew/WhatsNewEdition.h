#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace zenk {

// The two what's-new editions, always examined in this order: the general tour of 2.0
// first, then the Studio settings page of 2.1.
enum class WhatsNewEdition { zenk2, studio };

// The version an edition belongs to ("2.0.0", "2.1.0").
QString whatsNewEditionVersion(WhatsNewEdition edition);

// Dotted versions compared numerically: split at "." (empty parts dropped), each part
// the value of its leading digits (0 when it has none), a missing part counting as 0.
// Equal versions are not lower; "2.1.0-beta" equals "2.1.0"; text without digits is 0.
bool isVersionLowerThan(const QString& version, const QString& other);

// The edition due for `appVersion` after `lastSeen` (absent when nothing was stored or
// it was not text): the first edition the application has reached and the user has not
// seen. A not-completed onboarding hides it and stops the search, so no later edition
// slips through. `onboardingCompleted` is asked only when an edition is due.
std::optional<WhatsNewEdition> dueWhatsNewEdition(const QString& appVersion, const std::optional<QString>& lastSeen,
                                                  const std::function<bool()>& onboardingCompleted);

} // namespace zenk
