#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace zenk {

class SitesViewModel;
class SiteWizard;

// The pending build card: status line, title and the installer output placeholder.
namespace PendingBuildCard {
// "Finishing up…" once the run ended, "Linking project…" for a link run, else the step.
QString statusLabel(bool isBusy, bool linkProject, const QString &currentStepLabel);
// host + ".test", or "New App" for an empty host.
QString title(const QString &host);
inline QString waitingText() { return QStringLiteral("Waiting for installer output…"); }
inline QString outputHelp() { return QStringLiteral("Show installer output"); }
// A label ending in "…" is shown centred without it, the "…" hanging to its right.
struct EllipsisSplit
{
    QString body;
    bool trailingEllipsis = false;
    bool operator==(const EllipsisSplit &) const = default;
};
EllipsisSplit ellipsisCentered(const QString &text);
} // namespace PendingBuildCard

// Whether the dashboard shows the composer card and its close button, and the focus
// ring that flashes on every focus request. Main thread.
class DashboardComposerSlot : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool showsCloseButton READ showsCloseButton NOTIFY changed)
    Q_PROPERTY(bool highlighted READ highlighted NOTIFY highlightedChanged)
    Q_PROPERTY(QString closeHelp READ closeHelp CONSTANT)
    // The wizard the card shows and the view that shows it (empty: the card stays empty).
    Q_PROPERTY(QObject* wizard READ wizard CONSTANT)
    Q_PROPERTY(QUrl wizardComponent READ wizardComponent CONSTANT)

public:
    DashboardComposerSlot(SitesViewModel *viewModel, QObject *parent = nullptr);

    static bool wizardActive(bool isBusy, bool isFinished, bool hasError);
    static bool isShown(bool presented, bool wizardActive, bool hasApplications, bool loading);
    static bool hasCloseButton(bool hasApplications, bool wizardActive);

    void setHasApplications(bool value);
    bool shown() const;
    // The card shows the wizard's prompt field: shown, with a wizard view, and no build
    // running or ended in it.
    bool showsPrompt() const;
    bool showsCloseButton() const;
    bool highlighted() const { return m_highlighted; }
    QString closeHelp() const { return QStringLiteral("Close"); }
    QObject* wizard() const;
    QUrl wizardComponent() const;
    Q_INVOKABLE void close();
    // The wizard asks to close: ignored while it is busy.
    Q_INVOKABLE void requestClose();
    // How long the ring stays lit (1.2 s; tests shorten it).
    void setFlashDuration(int ms) { m_flashMs = ms; }

signals:
    void changed();
    void highlightedChanged();

private:
    bool active() const;
    void flash();

    QPointer<SitesViewModel> m_viewModel;
    bool m_hasApplications = false;
    bool m_highlighted = false;
    int m_flashMs = 1200;
};

} // namespace zenk
