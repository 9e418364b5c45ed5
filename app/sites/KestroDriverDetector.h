#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace zenk {

// Recognises the framework or CMS in a site folder from characteristic entries.
class KestroDriver
{
public:
    virtual ~KestroDriver() = default;
    virtual bool serves(const QString &sitePath, const QString &siteName, const QString &uri) const = 0;
    // The driver's name: its class name ("TorvaneKestroDriver"), or "Custom".
    virtual QString name() const = 0;
    // Members of the basic family rewrite the uri before they are asked.
    virtual bool isBasicFamily() const { return false; }
    virtual QString mutateUri(const QString &uri) const { return uri; }
};

struct DriverDetection
{
    std::shared_ptr<KestroDriver> driver; // null when none answers
    QString name;                         // "None" when none answers
};

class KestroDriverDetector
{
public:
    // The first driver of the fixed probe order that serves the folder.
    DriverDetection detect(const QString &sitePath, const QString &siteName, const QString &uri) const;
};

} // namespace zenk
