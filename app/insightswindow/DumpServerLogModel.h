#pragma once

#include "insightswindow/DumpsWindowEnvironment.h"
#include "ui/SegmentedPickerModel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zenk {

class DumpWebViewModel;

// Where the product's documentation about dumps and insights lives.
QUrl insightsDocumentationUrl();

// The body of the Insights window: the kind picker and what shows below it (the page,
// or the empty state of paused or of waiting capture). The picker is the shared
// segmented picker over the environment's payload kinds; its selection and the body's
// are one.
class DumpServerLogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application.")
    Q_PROPERTY(QStringList pickerOptions READ pickerOptions NOTIFY pickerOptionsChanged)
    Q_PROPERTY(QVariantMap optionLabels READ optionLabels CONSTANT)
    Q_PROPERTY(zenk::SegmentedPickerModel* picker READ picker CONSTANT)
    Q_PROPERTY(QString selectedOption READ selectedOption WRITE setSelectedOption NOTIFY selectedOptionChanged)
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString message READ message NOTIFY contentChanged)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY contentChanged)
    // The request insights' findings (N+1 queries, slow requests, errors …): one map per
    // issue with "title", "detail", "severity" and "error" (drawn in red), and the list's
    // heading.
    Q_PROPERTY(QVariantList findings READ findings NOTIFY findingsChanged)
    Q_PROPERTY(QString findingsTitle READ findingsTitle NOTIFY findingsChanged)

public:
    static constexpr int pickerMinimumWidth = 350;
    // The insights close requests on their own thread: the list is read again this often.
    static constexpr int findingsRefreshMs = 1000;

    DumpServerLogModel(DumpsWindowEnvironment* environment, DumpWebViewModel* page, QObject* parent = nullptr);

    // "All" and the titles of the kinds that are not hidden, in kind order.
    QStringList pickerOptions() const;
    // The label of each kind title in the picker ("Requests" reads "HTTP"); "All" has
    // none and shows itself.
    static QVariantMap optionLabels();
    SegmentedPickerModel* picker() const { return m_picker; }
    Q_INVOKABLE bool showsPicker(double width) const { return width > pickerMinimumWidth; }
    QString selectedOption() const { return m_selected; }
    void setSelectedOption(const QString& option);

    // "paused", "page" or "waiting".
    QString content() const;
    QString message() const;
    QString buttonTitle() const;
    // The empty state's button: start capturing, or read the documentation.
    Q_INVOKABLE void pressEmptyStateButton();

    QVariantList findings() const { return m_findings; }
    QString findingsTitle() const;
    // One finding's row: its title, then where and how often ("GET /orders · seen 3 times
    // · app/Http/Controllers/OrderController.php:21"), and its severity.
    static QVariantMap findingRow(const InsightsIssue& issue);
    // Reads the issues again; told only when they changed.
    void refreshFindings();

signals:
    void pickerOptionsChanged();
    void selectedOptionChanged();
    void contentChanged();
    void findingsChanged();

private:
    DumpsWindowEnvironment* m_env;
    DumpWebViewModel* m_page;
    QString m_selected = QStringLiteral("All");
    SegmentedPickerModel* m_picker;
    QVariantList m_findings;
    QTimer m_findingsRefresh;
};

// The window's toolbar: capture, clear, pin, order and the settings popover.
class DumpToolbarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application.")
    Q_PROPERTY(bool capturing READ capturing NOTIFY changed)
    Q_PROPERTY(QString captureSymbol READ captureSymbol NOTIFY changed)
    Q_PROPERTY(QString captureHelp READ captureHelp NOTIFY changed)
    Q_PROPERTY(QString pinSymbol READ pinSymbol NOTIFY changed)
    Q_PROPERTY(QString pinHelp READ pinHelp NOTIFY changed)
    Q_PROPERTY(bool pinAvailable READ pinAvailable CONSTANT)
    Q_PROPERTY(QString orderSymbol READ orderSymbol NOTIFY changed)
    Q_PROPERTY(QString captureTitle READ captureTitle NOTIFY changed)
    Q_PROPERTY(QString orderTitle READ orderTitle NOTIFY changed)
    Q_PROPERTY(bool showPopover READ showPopover WRITE setShowPopover NOTIFY showPopoverChanged)
    Q_PROPERTY(bool preservePayloads READ preservePayloads WRITE setPreservePayloads NOTIFY changed)
    Q_PROPERTY(bool showDumpsInPage READ showDumpsInPage WRITE setShowDumpsInPage NOTIFY changed)
    Q_PROPERTY(bool queryDurationShown READ queryDurationShown NOTIFY changed)
    Q_PROPERTY(double minimumQueryDuration READ minimumQueryDuration WRITE setMinimumQueryDuration NOTIFY changed)
    Q_PROPERTY(QString queryDurationText READ queryDurationText NOTIFY changed)
    Q_PROPERTY(QString runtimeContextText READ runtimeContextText NOTIFY changed)
    Q_PROPERTY(QStringList kindLabels READ kindLabels CONSTANT)
    Q_PROPERTY(QVariantList kindsShown READ kindsShown NOTIFY changed)

public:
    static constexpr int saveDelayMs = 500;

    DumpToolbarModel(DumpsWindowEnvironment* environment, QObject* parent = nullptr);

    bool capturing() const;
    QString captureSymbol() const;
    QString captureHelp() const;
    QString pinSymbol() const;
    QString pinHelp() const;
    // The window system can keep the window on top; without it the button is off and
    // says why, and the setting (from another session) is not shown as in effect.
    bool pinAvailable() const;
    QString orderSymbol() const;
    // Short words beside the symbols, for a desktop without the symbol set.
    QString captureTitle() const { return capturing() ? QStringLiteral("Capturing") : QStringLiteral("Paused"); }
    QString orderTitle() const;

    Q_INVOKABLE void toggleCapture();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void togglePin();
    Q_INVOKABLE void toggleOrder();
    Q_INVOKABLE void toggleSettings() { setShowPopover(!m_showPopover); }

    bool showPopover() const { return m_showPopover; }
    void setShowPopover(bool shown);
    bool preservePayloads() const;
    void setPreservePayloads(bool keep);
    bool showDumpsInPage() const;
    void setShowDumpsInPage(bool show);
    // "Dumps", "Queries", "Jobs", "Outgoing HTTP", "Logs", "Cache".
    QStringList kindLabels() const;
    Q_INVOKABLE bool kindShown(int index) const;
    // Per kind, in kind order: shown in this window.
    QVariantList kindsShown() const;
    Q_INVOKABLE void setKindShown(int index, bool shown);
    bool queryDurationShown() const;
    double minimumQueryDuration() const;
    // Every step of the slider: the server follows at once; the configuration is saved
    // and the pages told once, half a second after the last step.
    void setMinimumQueryDuration(double seconds);
    QString queryDurationText() const;
    QString runtimeContextText() const;
    Q_INVOKABLE void openAiSettings();

signals:
    void changed();
    void showPopoverChanged();

private:
    DumpsWindowEnvironment* m_env;
    bool m_showPopover = false;
    QTimer m_saveDuration;
    double m_pendingDuration = 0;
};

// The Insights pane of the settings window.
class DumpSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application.")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString introText READ introText CONSTANT)

public:
    explicit DumpSettingsModel(DumpsWindowEnvironment* environment, QObject* parent = nullptr);

    static QString paneIdentifier() { return QStringLiteral("dumps"); }
    QString title() const { return QStringLiteral("Insights"); }
    // Rich text: dump() as code.
    QString introText() const;

    Q_INVOKABLE void shown();
    Q_INVOKABLE void openAiSettings();
    Q_INVOKABLE void learnHowInsightsWorks();
    Q_INVOKABLE void showInsights();

private:
    DumpsWindowEnvironment* m_env;
};

} // namespace zenk
