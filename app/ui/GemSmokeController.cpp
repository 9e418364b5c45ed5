#include "GemSmokeController.h"

#include "core/Paths.h"
#include "rules/GemSmokeFrame.h"

#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QThreadPool>

namespace zenk {

namespace {

constexpr auto providerId = "zenkgemsmoke";
constexpr int frameIntervalMs = 16;

// The silhouettes handed to the scene graph, by key; a controller removes its own.
class SilhouetteStore {
public:
    static SilhouetteStore& shared()
    {
        static SilhouetteStore store;
        return store;
    }
    void put(const QString& key, QImage rgb, QImage softCoverage)
    {
        QMutexLocker lock(&m_lock);
        m_images.insert(key + QLatin1String("/rgb"), std::move(rgb));
        m_images.insert(key + QLatin1String("/a"), std::move(softCoverage));
    }
    void remove(const QString& key)
    {
        QMutexLocker lock(&m_lock);
        m_images.remove(key + QLatin1String("/rgb"));
        m_images.remove(key + QLatin1String("/a"));
    }
    QImage get(const QString& id)
    {
        QMutexLocker lock(&m_lock);
        return m_images.value(id);
    }

private:
    QMutex m_lock;
    QHash<QString, QImage> m_images;
};

class SilhouetteProvider : public QQuickImageProvider {
public:
    SilhouetteProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize&) override
    {
        QImage image = SilhouetteStore::shared().get(id);
        if (size)
            *size = image.size();
        return image;
    }
};

// Two opaque 8-bit images: depth, coverage and soft depth; soft coverage.
std::pair<QImage, QImage> silhouetteImages(const GemSmokeTextureData& data)
{
    QImage rgb(int(data.width), int(data.height), QImage::Format_RGBX8888);
    QImage soft(int(data.width), int(data.height), QImage::Format_RGBX8888);
    for (quint32 y = 0; y < data.height; ++y) {
        uchar* a = rgb.scanLine(int(y));
        uchar* b = soft.scanLine(int(y));
        for (quint32 x = 0; x < data.width; ++x) {
            const std::size_t i = (std::size_t(y) * data.width + x) * 4;
            a[4 * x] = uchar(data.pixels[i] >> 8);
            a[4 * x + 1] = uchar(data.pixels[i + 1] >> 8);
            a[4 * x + 2] = uchar(data.pixels[i + 2] >> 8);
            a[4 * x + 3] = 255;
            b[4 * x] = b[4 * x + 1] = b[4 * x + 2] = uchar(data.pixels[i + 3] >> 8);
            b[4 * x + 3] = 255;
        }
    }
    return {rgb, soft};
}

QString localPath(const QUrl& url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    return url.scheme().isEmpty() ? url.path() : QString();
}

// Reads the image large enough for the 1024-pixel texture; the size in points is the
// image's own size.
std::pair<QImage, QSizeF> readImage(const QString& path)
{
    QImageReader reader(path);
    const QSize own = reader.size();
    if (own.isValid() && !own.isEmpty()) {
        const double factor = double(gemSmokeShortSide) / std::min(own.width(), own.height());
        if (factor > 1)
            reader.setScaledSize(own * factor);
    }
    QImage image = reader.read();
    return {image, own.isValid() ? QSizeF(own) : QSizeF(image.size())};
}

} // namespace

GemSmokeController::GemSmokeController(QObject* parent) : QObject(parent), m_resourceDir(Paths::resourcesDir())
{
    m_clock.start();
    m_frameTimer.setInterval(frameIntervalMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &GemSmokeController::frame);
}

GemSmokeController::~GemSmokeController()
{
    if (!m_textureKey.isEmpty())
        SilhouetteStore::shared().remove(m_textureKey);
}

void GemSmokeController::componentComplete()
{
    if (QQmlEngine* engine = qmlEngine(this)) {
        if (!engine->imageProvider(QLatin1String(providerId)))
            engine->addImageProvider(QLatin1String(providerId), new SilhouetteProvider);
    }
    m_complete = true;
    requestTexture();
}

void GemSmokeController::setImageSource(const QUrl& source)
{
    if (source == m_imageSource)
        return;
    m_imageSource = source;
    emit imageSourceChanged();
    requestTexture();
}

void GemSmokeController::setTextureResourceName(const QString& name)
{
    if (name == m_resourceName)
        return;
    m_resourceName = name;
    emit imageSourceChanged();
    requestTexture();
}

void GemSmokeController::setPreset(const QString& preset)
{
    if (preset == m_preset)
        return;
    m_preset = preset;
    const float scale = m_parameters.scale, speed = m_parameters.speed;
    GemSmokeParameters p = preset == QLatin1String("transparent") ? GemSmokeParameters::transparent() : GemSmokeParameters::standard();
    p.scale = scale;
    p.speed = speed;
    setParameters(p);
}

void GemSmokeController::setScale(double scale)
{
    GemSmokeParameters p = m_parameters;
    p.scale = float(scale);
    setParameters(p);
}

void GemSmokeController::setSpeed(double speed)
{
    GemSmokeParameters p = m_parameters;
    p.speed = float(speed);
    setParameters(p);
}

void GemSmokeController::setEdgeFade(double fade)
{
    if (fade == m_edgeFade)
        return;
    m_edgeFade = fade;
    emit parametersChanged();
}

void GemSmokeController::setParameters(const GemSmokeParameters& parameters)
{
    if (parameters == m_parameters)
        return;
    m_parameters = parameters;
    emit parametersChanged();
}

void GemSmokeController::setViewWidth(double width)
{
    if (width == m_viewSize.width())
        return;
    m_viewSize.setWidth(width);
    emit viewChanged();
    updateRunning();
}

void GemSmokeController::setViewHeight(double height)
{
    if (height == m_viewSize.height())
        return;
    m_viewSize.setHeight(height);
    emit viewChanged();
    updateRunning();
}

void GemSmokeController::setWindowScale(double scale)
{
    if (scale == m_windowScale)
        return;
    m_windowScale = scale;
    emit viewChanged();
    updateRunning();
}

void GemSmokeController::setWindowVisible(bool visible)
{
    if (visible == m_windowVisible)
        return;
    m_windowVisible = visible;
    emit viewChanged();
    updateRunning();
}

QSizeF GemSmokeController::resolution() const
{
    const auto size = gemSmokeDrawableSize(m_viewSize, m_windowScale > 0 ? std::optional<double>(m_windowScale) : std::nullopt);
    return size.value_or(QSizeF());
}

bool GemSmokeController::running() const { return m_running; }

void GemSmokeController::updateRunning()
{
    const bool running = !gemSmokeFrameIsIdle(true, m_texture != nullptr, m_windowVisible, resolution().width());
    if (running == m_running)
        return;
    m_running = running;
    if (running)
        m_frameTimer.start();
    else
        m_frameTimer.stop();
    emit runningChanged();
}

QUrl GemSmokeController::silhouetteSource() const
{
    return m_textureKey.isEmpty() ? QUrl() : QUrl(QStringLiteral("image://%1/%2/rgb").arg(QLatin1String(providerId), m_textureKey));
}

QUrl GemSmokeController::softCoverageSource() const
{
    return m_textureKey.isEmpty() ? QUrl() : QUrl(QStringLiteral("image://%1/%2/a").arg(QLatin1String(providerId), m_textureKey));
}

double GemSmokeController::imageAspect() const
{
    return m_texture && m_texture->height > 0 ? double(m_texture->width) / double(m_texture->height) : 1.0;
}

double GemSmokeController::time() const
{
    const double seconds = m_secondsSinceCreation ? m_secondsSinceCreation() : m_clock.elapsed() / 1000.0;
    return gemSmokeTime(m_parameters.speed, seconds);
}

void GemSmokeController::setClock(std::function<double()> secondsSinceCreation) { m_secondsSinceCreation = std::move(secondsSinceCreation); }

QByteArray GemSmokeController::uniforms() const
{
    return packGemSmokeUniforms(m_parameters, resolution(), float(time()), float(imageAspect()));
}

void GemSmokeController::requestTexture()
{
    if (!m_complete || m_imageSource.isEmpty())
        return;
    if (m_imageSource == m_requestedSource && m_resourceName == m_requestedResource)
        return;
    m_requestedSource = m_imageSource;
    m_requestedResource = m_resourceName;
    ++m_preparations;
    const int generation = ++m_generation;
    QPointer<GemSmokeController> self(this);
    const QString path = localPath(m_imageSource);
    const QString resourceName = m_resourceName;
    const QString resourceDir = m_resourceDir;
    QThreadPool::globalInstance()->start([self, generation, path, resourceName, resourceDir] {
        const auto [image, points] = readImage(path);
        auto data = loadGemSmokeTextureData(image, points, resourceName, resourceDir);
        if (!data)
            return;
        auto shared = std::make_shared<const GemSmokeTextureData>(std::move(*data));
        auto [rgb, soft] = silhouetteImages(*shared);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, generation, shared, rgb = std::move(rgb), soft = std::move(soft)]() mutable {
                // Of two overlapping preparations the one finishing last wins.
                if (!self)
                    return;
                if (!self->m_textureKey.isEmpty())
                    SilhouetteStore::shared().remove(self->m_textureKey);
                self->m_textureKey = QStringLiteral("%1-%2").arg(quintptr(self.data()), 0, 16).arg(generation);
                SilhouetteStore::shared().put(self->m_textureKey, std::move(rgb), std::move(soft));
                self->m_texture = shared;
                emit self->textureChanged();
                self->updateRunning();
            },
            Qt::QueuedConnection);
    });
}

GemSmokeSoftwareItem::GemSmokeSoftwareItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void GemSmokeSoftwareItem::setController(GemSmokeController* controller)
{
    if (controller == m_controller)
        return;
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    if (controller) {
        connect(controller, &GemSmokeController::frame, this, [this] { update(); });
        connect(controller, &GemSmokeController::textureChanged, this, [this] { update(); });
        connect(controller, &GemSmokeController::parametersChanged, this, [this] {
            setOpaquePainting(m_controller && m_controller->opaque());
            update();
        });
        setOpaquePainting(controller->opaque());
    }
    emit controllerChanged();
    update();
}

void GemSmokeSoftwareItem::paint(QPainter* painter)
{
    if (!m_controller || !m_controller->texture() || width() < 1 || height() < 1)
        return;
    // A quarter of the pixels, smoothed up: the smoke has no fine detail to lose.
    const QSize pixels(std::max(1, int(width() / 2)), std::max(1, int(height() / 2)));
    const QImage frame = renderGemSmokeFrame(*m_controller->texture(), m_controller->parameters(), pixels,
                                             float(m_controller->time()), float(m_controller->edgeFade()));
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(QRectF(0, 0, width(), height()), frame);
}

} // namespace zenk
