#include "shell/UpdateCheckModel.h"

#include <QPointer>

namespace zenk {

namespace {

// Only a web page is offered: a feed's link to anything else (a file, another program's
// scheme) is not opened.
QUrl webPage(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http") ? url : QUrl();
}

} // namespace

UpdateCheckModel::Texts UpdateCheckModel::checkingTexts()
{
    return {QStringLiteral("Checking for updates…"), QString(), {}, {}, QStringLiteral("Cancel")};
}

UpdateCheckModel::Texts UpdateCheckModel::resultTexts(const Updater::Result& result, const QString& currentVersion)
{
    const QString ok = QStringLiteral("OK");
    switch (result.kind) {
    case Updater::Result::Kind::upToDate:
        return {QStringLiteral("You're up to date!"),
                QStringLiteral("Zenk %1 is the newest version available.").arg(currentVersion), {}, {}, ok};
    case Updater::Result::Kind::updateAvailable: {
        const QUrl page = webPage(result.url);
        const QString intro = QStringLiteral("Zenk %1 is available; you have %2. ").arg(result.version, currentVersion);
        if (page.isEmpty())
            return {QStringLiteral("A new version of Zenk is available!"),
                    intro + QStringLiteral("Zenk does not install updates itself: get the new version where you got this one."),
                    {}, {}, ok};
        return {QStringLiteral("A new version of Zenk is available!"),
                intro + QStringLiteral("Zenk does not install updates itself: get the new version from its page."), page,
                QStringLiteral("Open Download Page"), QStringLiteral("Later")};
    }
    case Updater::Result::Kind::notConfigured:
        // Not a failure: this build was made without a feed to ask.
        return {QStringLiteral("No Update Feed"),
                QStringLiteral("This build of Zenk checks no update feed, so it cannot tell you of new versions. Update "
                               "it the way you installed it: with your package manager, or with a newer build from "
                               "where you got this one. To have Zenk check a feed, set its HTTPS address as "
                               "update_feed_url in Zenk's settings file, or in ZENK_UPDATE_FEED_URL."),
                {}, {}, ok};
    case Updater::Result::Kind::failed:
        break;
    }
    return {QStringLiteral("Update Error!"),
            QStringLiteral("The update check failed: ") + (result.error.isEmpty() ? QStringLiteral("no answer") : result.error)
                + (result.error.endsWith(u'.') ? QString() : QStringLiteral(".")),
            {}, {}, ok};
}

UpdateCheckModel::UpdateCheckModel(QString currentVersion, Check check, OpenUrl openUrl, QObject* parent)
    : QObject(parent), m_version(std::move(currentVersion)), m_check(std::move(check)), m_openUrl(std::move(openUrl))
{
}

void UpdateCheckModel::checkNow()
{
    m_shown = true;
    if (m_checking) {
        emit changed();
        return;
    }
    m_checking = true;
    m_texts = checkingTexts();
    emit changed();
    QPointer<UpdateCheckModel> self(this);
    m_check([self](const Updater::Result& result) {
        if (self)
            self->finish(result);
    });
}

void UpdateCheckModel::finish(const Updater::Result& result)
{
    m_checking = false;
    m_texts = resultTexts(result, m_version);
    emit changed();
}

void UpdateCheckModel::openLink()
{
    if (m_texts.link.isEmpty())
        return;
    if (m_openUrl)
        m_openUrl(m_texts.link);
    dismiss();
}

void UpdateCheckModel::dismiss()
{
    if (!m_shown)
        return;
    m_shown = false;
    emit changed();
}

} // namespace zenk
