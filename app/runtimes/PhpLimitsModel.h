#pragma once

#include "core/Debouncer.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// What a limit field's text writes into php.ini: the memory limit takes "-1" (unlimited)
// or a positive whole number of megabytes, the upload size a positive whole number; the
// value gets its unit ("512M"). Anything else (empty, letters, "0", a lone "-") writes
// nothing, so a cleared or half-typed field never removes a limit.
enum class PhpLimit { memory, upload };
std::optional<QString> phpLimitValue(PhpLimit limit, const QString& text);

// One limit field of the PHP pane: all installed versions (no version) or one. The text
// is committed 0.6 s after the last key, on Return or when the focus leaves; a text
// that gives the value already written, or no value at all, writes nothing. Writing goes
// through PhpConfigManager, which restarts the FPM services once, 1.5 s later.
class PhpLimitField : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool acceptable READ acceptable NOTIFY textChanged)
public:
    static constexpr int commitDelayMs = 600;

    PhpLimitField(PhpLimit limit, std::optional<QString> version, std::unique_ptr<Debouncer> commitDelay,
                  QObject* parent = nullptr);

    QString text() const { return m_text; }
    // A key in the field: waits for the pause.
    void setText(const QString& text);
    // Whether the text would be written (the view marks a field it would not write).
    bool acceptable() const { return phpLimitValue(m_limit, m_text).has_value(); }
    // Shows what php.ini holds ("128", "-1"); writes nothing.
    void load(const QString& value);

    Q_INVOKABLE void commitNow();

signals:
    void textChanged();
    // A value was written; the pane reads the limits again.
    void committed();

private:
    PhpLimit m_limit;
    std::optional<QString> m_version;
    std::unique_ptr<Debouncer> m_commit;
    QString m_text;
    QString m_written;
};

// The limits part of the PHP pane: the two global fields over every installed version
// and one pair per installed version, filled from php.ini by load().
class PhpLimitsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(zenk::PhpLimitField* memory READ memory CONSTANT)
    Q_PROPERTY(zenk::PhpLimitField* upload READ upload CONSTANT)
    Q_PROPERTY(QStringList versions READ versions NOTIFY loaded)
    Q_PROPERTY(QString memoryPlaceholder READ memoryPlaceholder NOTIFY loaded)
    Q_PROPERTY(QString uploadPlaceholder READ uploadPlaceholder NOTIFY loaded)
public:
    // `installedVersions` gives the installed versions in catalogue order; `defaultVersion`
    // the version whose limits the global fields show.
    PhpLimitsModel(std::function<QStringList()> installedVersions, std::function<QString()> defaultVersion,
                   DebouncerFactory timers, QObject* parent = nullptr);

    PhpLimitField* memory() const { return m_memory; }
    PhpLimitField* upload() const { return m_upload; }
    QStringList versions() const { return m_versions; }
    Q_INVOKABLE zenk::PhpLimitField* memoryOf(const QString& version) const { return m_memoryOf.value(version); }
    Q_INVOKABLE zenk::PhpLimitField* uploadOf(const QString& version) const { return m_uploadOf.value(version); }
    // "Megabytes" when every installed version has the global value, else "multiple"
    // (and the global field is empty).
    QString memoryPlaceholder() const;
    QString uploadPlaceholder() const;

    // Reads every installed version's limits; writes nothing.
    Q_INVOKABLE void load();

signals:
    void loaded();

private:
    bool allMatch(PhpLimit limit) const;
    PhpLimitField* makeField(PhpLimit limit, std::optional<QString> version);

    std::function<QStringList()> m_installed;
    std::function<QString()> m_default;
    DebouncerFactory m_timers;
    PhpLimitField* m_memory = nullptr;
    PhpLimitField* m_upload = nullptr;
    QStringList m_versions;
    QString m_globalMemory;
    QString m_globalUpload;
    QHash<QString, QString> m_memoryValues;
    QHash<QString, QString> m_uploadValues;
    QHash<QString, PhpLimitField*> m_memoryOf;
    QHash<QString, PhpLimitField*> m_uploadOf;
};

} // namespace zenk
