#pragma once

#include "desktop/LocalAuthorityTrust.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// The Advanced pane's HTTPS section: where Zenk's local certificate authority is trusted
// (the system's store, Chromium's database, each Firefox profile), why not where it is
// not, and the "Trust again" and "Remove trust" actions.
class CertificateTrustModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The section's model comes from SettingsPanes.")
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    // One map per store, in the order the stores are checked: "label", "badge"
    // ("Trusted" or "Not trusted"), "detail" (where it is trusted, or the reason it is
    // not) and "trusted".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canTrust READ canTrust NOTIFY changed)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY changed)
public:
    static inline const QString trustedText = QStringLiteral("Trusted");
    static inline const QString notTrustedText = QStringLiteral("Not trusted");

    // The section's first line for a state.
    static QString summaryFor(const LocalAuthorityTrustState& state, bool busy);

    explicit CertificateTrustModel(LocalAuthorityTrust& trust, QObject* parent = nullptr);

    QString summary() const;
    QVariantList rows() const;
    bool busy() const;
    bool canTrust() const;
    bool canRemove() const;

    // The pane is shown: the stores are looked at again.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void trustAgain();
    Q_INVOKABLE void removeTrust();

signals:
    void changed();

private:
    QPointer<LocalAuthorityTrust> m_trust;
};

} // namespace zenk
