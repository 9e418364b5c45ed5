#pragma once

#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>

namespace zenk {

// An audio input the user can dictate from.
struct AudioInputDevice {
    QString id;   // stable across runs: what the preference stores
    QString name;
    bool isDefault = false;
    QString kind = QStringLiteral("other");
    bool operator==(const AudioInputDevice&) const = default;
};

class AudioInputDevices {
public:
    AudioInputDevices() = delete;
    static QList<AudioInputDevice> list();
    // The device with that id, else the default input; its 16 kHz mono 16-bit audio as it
    // comes. None with an error sentence when there is no input.
    static std::unique_ptr<QIODevice> open(const QString& id, QString* error);
};

} // namespace zenk
