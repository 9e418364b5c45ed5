#pragma once

#include "rules/GemSmoke.h"
#include "rules/GemSmokeTexture.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QTimer>
#include <QUrl>
#include <QVector4D>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace zenk {

// The smoke effect around the silhouette of an image: the parameters (a preset, "standard"
// or "transparent", with the scale and speed adjustable), the silhouette texture prepared
// on a worker thread (from "<textureResourceName>.gemtex" among the resources when one
// decodes, else computed from `imageSource`), the animation clock, and the uniform
// values the shader reads. Frames advance only while the view is visible, has a size
// and a texture is ready.
class GemSmokeController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QUrl imageSource READ imageSource WRITE setImageSource NOTIFY imageSourceChanged)
    Q_PROPERTY(QString textureResourceName READ textureResourceName WRITE setTextureResourceName NOTIFY imageSourceChanged)
    Q_PROPERTY(QString preset READ preset WRITE setPreset NOTIFY parametersChanged)
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY parametersChanged)
    Q_PROPERTY(double speed READ speed WRITE setSpeed NOTIFY parametersChanged)
    Q_PROPERTY(double edgeFade READ edgeFade WRITE setEdgeFade NOTIFY parametersChanged)
    // The view's state, bound by the view.
    Q_PROPERTY(double viewWidth READ viewWidth WRITE setViewWidth NOTIFY viewChanged)
    Q_PROPERTY(double viewHeight READ viewHeight WRITE setViewHeight NOTIFY viewChanged)
    Q_PROPERTY(double windowScale READ windowScale WRITE setWindowScale NOTIFY viewChanged)
    Q_PROPERTY(bool windowVisible READ windowVisible WRITE setWindowVisible NOTIFY viewChanged)
    // What the view draws.
    Q_PROPERTY(QSizeF resolution READ resolution NOTIFY viewChanged)
    Q_PROPERTY(bool opaque READ opaque NOTIFY parametersChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool hasTexture READ hasTexture NOTIFY textureChanged)
    Q_PROPERTY(QUrl silhouetteSource READ silhouetteSource NOTIFY textureChanged)
    Q_PROPERTY(QUrl softCoverageSource READ softCoverageSource NOTIFY textureChanged)
    Q_PROPERTY(double imageAspect READ imageAspect NOTIFY textureChanged)
    Q_PROPERTY(double time READ time NOTIFY frame)
    Q_PROPERTY(QVector4D color0 READ color0 NOTIFY parametersChanged)
    Q_PROPERTY(QVector4D color1 READ color1 NOTIFY parametersChanged)
    Q_PROPERTY(QVector4D color2 READ color2 NOTIFY parametersChanged)
    Q_PROPERTY(QVector4D color3 READ color3 NOTIFY parametersChanged)
    Q_PROPERTY(QVector4D color4 READ color4 NOTIFY parametersChanged)
    Q_PROPERTY(QVector4D color5 READ color5 NOTIFY parametersChanged)
    Q_PROPERTY(QVector4D colorBack READ colorBack NOTIFY parametersChanged)
    Q_PROPERTY(QVector4D colorInner READ colorInner NOTIFY parametersChanged)
    Q_PROPERTY(double colorCount READ colorCount NOTIFY parametersChanged)
    Q_PROPERTY(double innerDistortion READ innerDistortion NOTIFY parametersChanged)
    Q_PROPERTY(double outerDistortion READ outerDistortion NOTIFY parametersChanged)
    Q_PROPERTY(double outerGlow READ outerGlow NOTIFY parametersChanged)
    Q_PROPERTY(double innerGlow READ innerGlow NOTIFY parametersChanged)
    Q_PROPERTY(double offset READ offset NOTIFY parametersChanged)
    Q_PROPERTY(double angle READ angle NOTIFY parametersChanged)
    Q_PROPERTY(double size READ size NOTIFY parametersChanged)

public:
    explicit GemSmokeController(QObject* parent = nullptr);
    ~GemSmokeController() override;

    void classBegin() override {}
    void componentComplete() override;

    QUrl imageSource() const { return m_imageSource; }
    void setImageSource(const QUrl& source);
    QString textureResourceName() const { return m_resourceName; }
    void setTextureResourceName(const QString& name);
    QString preset() const { return m_preset; }
    void setPreset(const QString& preset);
    double scale() const { return m_parameters.scale; }
    void setScale(double scale);
    double speed() const { return m_parameters.speed; }
    void setSpeed(double speed);
    double edgeFade() const { return m_edgeFade; }
    void setEdgeFade(double fade);

    double viewWidth() const { return m_viewSize.width(); }
    void setViewWidth(double width);
    double viewHeight() const { return m_viewSize.height(); }
    void setViewHeight(double height);
    double windowScale() const { return m_windowScale; }
    // 0 when the view has no window (the drawable then assumes a scale of 2).
    void setWindowScale(double scale);
    bool windowVisible() const { return m_windowVisible; }
    void setWindowVisible(bool visible);

    QSizeF resolution() const;
    bool opaque() const { return gemSmokeIsOpaque(m_parameters); }
    bool running() const;
    bool hasTexture() const { return m_texture != nullptr; }
    QUrl silhouetteSource() const;
    QUrl softCoverageSource() const;
    double imageAspect() const;
    double time() const;
    QVector4D color0() const { return gemSmokeColorSlot(m_parameters, 0); }
    QVector4D color1() const { return gemSmokeColorSlot(m_parameters, 1); }
    QVector4D color2() const { return gemSmokeColorSlot(m_parameters, 2); }
    QVector4D color3() const { return gemSmokeColorSlot(m_parameters, 3); }
    QVector4D color4() const { return gemSmokeColorSlot(m_parameters, 4); }
    QVector4D color5() const { return gemSmokeColorSlot(m_parameters, 5); }
    QVector4D colorBack() const { return m_parameters.colorBack; }
    QVector4D colorInner() const { return m_parameters.colorInner; }
    double colorCount() const { return gemSmokeColorCount(m_parameters); }
    double innerDistortion() const { return m_parameters.innerDistortion; }
    double outerDistortion() const { return m_parameters.outerDistortion; }
    double outerGlow() const { return m_parameters.outerGlow; }
    double innerGlow() const { return m_parameters.innerGlow; }
    double offset() const { return m_parameters.offset; }
    double angle() const { return m_parameters.angle; }
    double size() const { return m_parameters.size; }

    // C++: the whole parameter set, the prepared texture, the clock (tests) and the
    // folder the prepared textures are looked up in (the resources by default).
    const GemSmokeParameters& parameters() const { return m_parameters; }
    void setParameters(const GemSmokeParameters& parameters);
    std::shared_ptr<const GemSmokeTextureData> texture() const { return m_texture; }
    void setClock(std::function<double()> secondsSinceCreation);
    void setResourceDir(const QString& dir) { m_resourceDir = dir; }
    // How many preparations were started (a repeated request starts none).
    int preparations() const { return m_preparations; }
    // The uniform record for the current frame.
    QByteArray uniforms() const;

signals:
    void imageSourceChanged();
    void parametersChanged();
    void viewChanged();
    void runningChanged();
    void textureChanged();
    void frame();

private:
    void requestTexture();
    void updateRunning();

    QUrl m_imageSource;
    QString m_resourceName;
    QString m_preset = QStringLiteral("standard");
    QString m_resourceDir;
    GemSmokeParameters m_parameters = GemSmokeParameters::standard();
    double m_edgeFade = 0;
    QSizeF m_viewSize;
    double m_windowScale = 0;
    bool m_windowVisible = false;
    bool m_complete = false;
    QUrl m_requestedSource;
    QString m_requestedResource;
    int m_preparations = 0;
    int m_generation = 0;
    std::shared_ptr<const GemSmokeTextureData> m_texture;
    QString m_textureKey;
    QElapsedTimer m_clock;
    std::function<double()> m_secondsSinceCreation;
    QTimer m_frameTimer;
    bool m_running = false;
};

// The processor-drawn smoke for a scene graph without a GPU.
class GemSmokeSoftwareItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zenk::GemSmokeController* controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit GemSmokeSoftwareItem(QQuickItem* parent = nullptr);
    GemSmokeController* controller() const { return m_controller; }
    void setController(GemSmokeController* controller);
    void paint(QPainter* painter) override;

signals:
    void controllerChanged();

private:
    QPointer<GemSmokeController> m_controller;
};

} // namespace zenk
