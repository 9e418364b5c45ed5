#pragma once

#include "core/Debouncer.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zenk {

class ServiceViewModel;

namespace servicesui {

// The form both sheets edit: the shared view model's name, port (digits only) and
// autostart.
class ServiceFormModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The base of the services sheets.")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY changed)
public:
    explicit ServiceFormModel(ServiceViewModel& services, QObject* parent = nullptr);
    QString name() const;
    void setName(const QString& name);
    QString port() const;
    // Keeps the digits; letters typed are dropped from the field at once.
    void setPort(const QString& text);
    bool autoStart() const;
    void setAutoStart(bool on);

signals:
    void changed();
    void dismissed();

protected:
    ServiceViewModel& m_services;
};

// The create sheet over the shared service view model: the form's values and every
// progress flag live there; this model turns them into what the sheet shows (phase,
// texts, cards, versions, enabling) and forwards the sheet's actions.
class ServiceSheetModel : public zenk::servicesui::ServiceFormModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the services page.")
    Q_PROPERTY(bool securedProxy READ securedProxy WRITE setSecuredProxy NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(bool formEnabled READ formEnabled NOTIFY changed)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
    Q_PROPERTY(QString portHint READ portHint NOTIFY changed)
    Q_PROPERTY(bool showsHttps READ showsHttps NOTIFY changed)
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    Q_PROPERTY(int categoryIndex READ categoryIndex NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(QString cardsPlaceholder READ cardsPlaceholder NOTIFY changed)
    Q_PROPERTY(bool cardsLoading READ cardsLoading NOTIFY changed)
    Q_PROPERTY(QStringList versions READ versions NOTIFY changed)
    Q_PROPERTY(int versionIndex READ versionIndex NOTIFY changed)
    Q_PROPERTY(bool versionPickerEnabled READ versionPickerEnabled NOTIFY changed)
    Q_PROPERTY(bool showLatestVersions READ showLatestVersions WRITE setShowLatestVersions NOTIFY changed)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder NOTIFY changed)
    Q_PROPERTY(QString portPlaceholder READ portPlaceholder NOTIFY changed)
    Q_PROPERTY(QString successTitle READ successTitle NOTIFY changed)
    Q_PROPERTY(QString successDetail READ successDetail NOTIFY changed)
    Q_PROPERTY(QString selectedType READ selectedType NOTIFY changed)
    Q_PROPERTY(QString selectedLogo READ selectedLogo NOTIFY changed)
    Q_PROPERTY(double selectedLogoScale READ selectedLogoScale NOTIFY changed)
    Q_PROPERTY(bool selectedLogoGeneric READ selectedLogoGeneric NOTIFY changed)
    Q_PROPERTY(QString installError READ installError NOTIFY changed)
public:
    static constexpr int resetDelayMs = 100;

    ServiceSheetModel(ServiceViewModel& services, std::unique_ptr<Debouncer> resetDelay, QObject* parent = nullptr);

    bool securedProxy() const;
    void setSecuredProxy(bool on);
    QString subtitle() const;
    QString phase() const;
    QString progressText() const;
    double downloadProgress() const;
    bool formEnabled() const;
    bool addEnabled() const;
    QString portHint() const;
    bool showsHttps() const;
    QStringList categories() const;
    int categoryIndex() const;
    QVariantList cards() const;
    QString cardsPlaceholder() const;
    bool cardsLoading() const;
    QStringList versions() const;
    int versionIndex() const;
    bool versionPickerEnabled() const { return versions().size() >= 2; }
    bool showLatestVersions() const { return m_showLatest; }
    void setShowLatestVersions(bool on);
    QString namePlaceholder() const;
    QString portPlaceholder() const;
    QString successTitle() const;
    QString successDetail() const;
    QString selectedType() const;
    // The chosen entry's logo, as its card shows it: a symbol, its scale, and whether it
    // is the package that stands in for a type without a logo.
    QString selectedLogo() const;
    double selectedLogoScale() const;
    bool selectedLogoGeneric() const;
    QString installError() const;

    // The sheet came on screen.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void selectCategory(int index);
    Q_INVOKABLE void selectCard(int index);
    Q_INVOKABLE void selectVersion(int index);
    Q_INVOKABLE void add();
    // "Cancel" or "Close": the sheet goes, the form is reset 0.1 s later (an installation
    // under way goes on).
    Q_INVOKABLE void dismiss();

    // The card row's paging (Zenk's cards are 122 points with 10 between them).
    Q_INVOKABLE bool leadingEdgeCut(double stripMinX) const;
    Q_INVOKABLE bool trailingEdgeCut(double stripMaxX, double viewportWidth) const;
    Q_INVOKABLE double edgeFade(double viewportWidth) const;
    Q_INVOKABLE int pageTarget(double stripMinX, double viewportWidth, bool forward) const;
    // A card's look ({baseTop, baseBottom, tintTop, tintBottom, highlight, edge, edgeWidth,
    // scale}) and the pills' ({track, highlight, highlightBorder}).
    Q_INVOKABLE QVariantMap cardLook(bool dark, bool selected, bool hovered, bool pressed, const QColor& accent) const;
    Q_INVOKABLE QVariantMap pillLook(bool dark) const;

private:
    std::unique_ptr<Debouncer> m_reset;
    bool m_shown = false;
    bool m_showLatest = true;
};

// The edit sheet: the view model's name, port and autostart of the record being edited.
class ServiceEditSheetModel : public zenk::servicesui::ServiceFormModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the services page.")
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
public:
    ServiceEditSheetModel(ServiceViewModel& services, QObject* parent = nullptr);
    bool saveEnabled() const { return !name().isEmpty() && !port().isEmpty(); }

    Q_INVOKABLE void shown();
    // Validates (a refusal shows the alert and keeps the sheet), then closes the sheet
    // and applies the edit.
    Q_INVOKABLE void save();
    Q_INVOKABLE void close();
};

} // namespace servicesui
} // namespace zenk
