#include "settings/CertificateTrustModel.h"

#include <QVariantMap>

namespace zenk {

QString CertificateTrustModel::summaryFor(const LocalAuthorityTrustState& state, bool busy)
{
    if (busy)
        return QStringLiteral("Looking at where Zenk's local certificate authority is trusted…");
    if (!state.hasAuthority)
        return QStringLiteral("No site is served over HTTPS yet. When you secure one, Zenk makes its local certificate "
                              "authority and has this computer and your browsers trust it.");
    if (!state.authorityProblem.isEmpty())
        return state.authorityProblem;
    if (state.trustedEverywhere())
        return QStringLiteral("Sites served over HTTPS open without a warning: this computer and your browsers trust "
                              "Zenk's local certificate authority (%1). It can vouch only for your local sites, localhost, "
                              "127.0.0.1 and ::1.")
            .arg(state.authorityName);
    return QStringLiteral("Where Zenk's local certificate authority (%1) is not trusted, sites served over HTTPS open on "
                          "a certificate warning.")
        .arg(state.authorityName);
}

CertificateTrustModel::CertificateTrustModel(LocalAuthorityTrust& trust, QObject* parent)
    : QObject(parent)
    , m_trust(&trust)
{
    connect(&trust, &LocalAuthorityTrust::changed, this, &CertificateTrustModel::changed);
}

QString CertificateTrustModel::summary() const
{
    return m_trust ? summaryFor(m_trust->state(), m_trust->busy()) : QString();
}

QVariantList CertificateTrustModel::rows() const
{
    QVariantList rows;
    if (!m_trust)
        return rows;
    for (const TrustStoreState& store : m_trust->state().stores) {
        rows.append(QVariantMap{{QStringLiteral("label"), store.label},
                                {QStringLiteral("badge"), store.trusted ? trustedText : notTrustedText},
                                {QStringLiteral("detail"), store.trusted ? store.location : store.reason},
                                {QStringLiteral("trusted"), store.trusted}});
    }
    return rows;
}

bool CertificateTrustModel::busy() const
{
    return m_trust && m_trust->busy();
}

bool CertificateTrustModel::canTrust() const
{
    return m_trust && !busy() && m_trust->state().hasAuthority && m_trust->state().authorityProblem.isEmpty();
}

bool CertificateTrustModel::canRemove() const
{
    return m_trust && !busy() && m_trust->state().trustedAnywhere();
}

void CertificateTrustModel::shown()
{
    if (m_trust && !busy())
        m_trust->sync();
}

void CertificateTrustModel::trustAgain()
{
    if (canTrust())
        m_trust->trustAgain();
}

void CertificateTrustModel::removeTrust()
{
    if (canRemove())
        m_trust->removeTrust();
}

} // namespace zenk
