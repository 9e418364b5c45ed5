#pragma once

#include "core/InsightsConfig.h"

#include <QMutex>

#include <functional>

namespace zenk {

// Where ZenkConfig::save() hands the insights thresholds after each successful write.
// The request-insights store implements it (or owns a LockedInsightsThresholds) and
// registers itself with setInsightsThresholdsSinkProvider().
//
// replaceThresholds() is called while the configuration save lock is held: it must only
// take its own lock briefly and must never call ZenkConfig::save() or update().
class InsightsThresholdsSink {
public:
    virtual ~InsightsThresholdsSink() = default;
    virtual void replaceThresholds(const InsightsConfig& thresholds) = 0;
};

// A copy of the four thresholds behind one lock; a ready-made sink for the store.
class LockedInsightsThresholds : public InsightsThresholdsSink {
public:
    explicit LockedInsightsThresholds(const InsightsConfig& initial = {}) : m_thresholds(initial) {}

    void replaceThresholds(const InsightsConfig& thresholds) override
    {
        QMutexLocker lock(&m_mutex);
        m_thresholds = thresholds;
    }
    InsightsConfig thresholds() const
    {
        QMutexLocker lock(&m_mutex);
        return m_thresholds;
    }

private:
    mutable QMutex m_mutex;
    InsightsConfig m_thresholds;
};

// The provider is called after each successful save; it returns the sink (creating the
// insights pipeline on first use when that is how the store comes to exist) or nullptr.
// Without a provider the thresholds are only in the file. Pass {} to unregister.
using InsightsThresholdsSinkProvider = std::function<InsightsThresholdsSink*()>;
void setInsightsThresholdsSinkProvider(InsightsThresholdsSinkProvider provider);

} // namespace zenk
