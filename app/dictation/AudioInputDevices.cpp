/*
 * Lists the audio inputs Qt reports and opens one as a stream of raw samples. open() picks the
 * device, checks the fixed format and wraps a started QAudioSource in a CaptureDevice, which
 * passes on the reads and readyRead of Qt's stream. A failure returns null and writes to *error,
 * so that pointer must not be null.
 */
#include "dictation/AudioInputDevices.h"

#include "dictation/DictationService.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

namespace zenk {

namespace {

// The microphone's stream, owning the QAudioSource that fills it: closing it stops capture.
class CaptureDevice final : public QIODevice {
public:
    explicit CaptureDevice(std::unique_ptr<QAudioSource> source) : m_source(std::move(source))
    {
        m_stream = m_source->start();
        // Signal to signal: data arriving in Qt's stream shows as this device's own readyRead.
        if (m_stream) connect(m_stream, &QIODevice::readyRead, this, &QIODevice::readyRead);
        open(QIODevice::ReadOnly);
    }
    ~CaptureDevice() override { m_source->stop(); }
    bool started() const { return m_stream != nullptr; }
    // DictationService::pump() ends the dictation when a source that is not sequential is at its
    // end; true keeps a quiet microphone open.
    bool isSequential() const override { return true; }
    void close() override
    {
        m_source->stop();
        QIODevice::close();
    }

protected:
    qint64 readData(char* data, qint64 max) override { return m_stream ? m_stream->read(data, max) : -1; }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<QAudioSource> m_source;
    // Owned by m_source; null when the source did not start.
    QIODevice* m_stream = nullptr;
};

} // namespace

QList<AudioInputDevice> AudioInputDevices::list()
{
    QList<AudioInputDevice> devices;
    const QAudioDevice preferred = QMediaDevices::defaultAudioInput();
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        devices.append({QString::fromUtf8(d.id()), d.description(), d.id() == preferred.id()});
    return devices;
}

std::unique_ptr<QIODevice> AudioInputDevices::open(const QString& id, QString* error)
{
    // The default stays chosen when the id is empty or matches no present device, such as a stored
    // microphone that is now unplugged.
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        if (!id.isEmpty() && QString::fromUtf8(d.id()) == id) device = d;
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (device.isNull() || !device.isFormatSupported(format)) {
        *error = DictationService::unavailableText();
        return nullptr;
    }
    auto capture = std::make_unique<CaptureDevice>(std::make_unique<QAudioSource>(device, format));
    if (!capture->started()) {
        *error = DictationService::unavailableText();
        return nullptr;
    }
    return capture;
}

} // namespace zenk
