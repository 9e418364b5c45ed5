#pragma once

#include "api/ApiEnvironment.h"

#include <chrono>
#include <mutex>

namespace zenk {

// The environment of a running application before its other subsystems take over
// their parts: folders and config/zenk.json read directly from disk, the local-site
// configuration's tld, the command-line tool from the bin folder, and neutral
// answers for services, studio and insights.
class DefaultApiEnvironment : public ApiEnvironment {
public:
    DefaultApiEnvironment();

    QString baseDir() const override;
    QString resourcesDir() const override;
    ApiConfig loadConfig() const override;
    void saveDumpFontSize(int size) override;
    QString tld() const override;
    QString appVersion() const override;
    QStringList hiddenDumpKindNames() const override;
    bool preservePayloads() const override;
    bool interceptDumps() const override;
    void setInterceptDumps(bool value) override;
    QString runTool(const QStringList& arguments) override;
    // The application's request insights pipeline.
    InsightsPipeline* insightsPipeline() const override;
    bool isUrlReachable(const QString& url, int timeoutMs) override;

protected:
    // The user-defaults file ("dumps_hidden_kinds", "dumps_preserve_payloads").
    virtual QString userDefaultsPath() const;

private:
    struct DefaultsSnapshot {
        QStringList hiddenKinds;
        bool preservePayloads = false;
    };
    DefaultsSnapshot defaults() const;
    void writeConfigKey(const QString& key, const QJsonValue& value);
    mutable std::mutex m_configLock;
    mutable std::mutex m_settingsLock;
    mutable DefaultsSnapshot m_defaults;
    mutable QString m_defaultsPath;
    mutable QByteArray m_defaultsPathBytes;
    mutable QPair<qint64, qint64> m_defaultsStamp;
    mutable bool m_defaultsRead = false;
    mutable std::chrono::steady_clock::time_point m_defaultsCheckedAt;
};

} // namespace zenk
