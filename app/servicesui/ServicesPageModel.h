#pragma once

#include "services/optional/StoredService.h"
#include "core/Debouncer.h"
#include "servicesui/ServicesUiHooks.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace zenk {

class ExtraService;
class ServiceViewModel;

namespace servicesui {

class ServiceConfigurationModel;
class ServiceEditSheetModel;
class ServiceSheetModel;

// The Services settings pane: the stored services grouped into cards, the selection and
// its detail, the context menu's operations and the two sheets. Also the model of the
// services popover of the sites toolbar, which lists the same rows.
class ServicesPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application.")
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY listChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY listChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY listChanged)
    Q_PROPERTY(bool popoverScrolls READ popoverScrolls NOTIFY listChanged)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString menuServiceId READ menuServiceId NOTIFY contextMenuChanged)
    // The settings window's history, for the title bar's back and forward buttons.
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY historyChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY historyChanged)
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY contextMenuChanged)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(QVariantList actionRows READ actionRows NOTIFY detailChanged)
    Q_PROPERTY(QString logTail READ logTail NOTIFY detailChanged)
    Q_PROPERTY(bool showingSheet READ showingSheet WRITE setShowingSheet NOTIFY sheetsChanged)
    Q_PROPERTY(bool showingEditSheet READ showingEditSheet WRITE setShowingEditSheet NOTIFY sheetsChanged)
    Q_PROPERTY(zenk::servicesui::ServiceConfigurationModel* configuration READ configuration CONSTANT)
    Q_PROPERTY(zenk::servicesui::ServiceSheetModel* sheet READ sheet CONSTANT)
    Q_PROPERTY(zenk::servicesui::ServiceEditSheetModel* editSheet READ editSheet CONSTANT)
    // Rise each time the list is to scroll the selected row into its middle (after each
    // selection change, and after each change of the list while a service is selected),
    // and each time the row menu is to open for menuServiceId.
    Q_PROPERTY(int scrollRequest READ scrollRequest NOTIFY scrollRequestChanged)
    Q_PROPERTY(int contextMenuRequest READ contextMenuRequest NOTIFY contextMenuRequestChanged)
    // The modal warning with one "OK" button, shown until dismissAlert().
    Q_PROPERTY(bool alertShown READ alertShown NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertInformative READ alertInformative NOTIFY alertChanged)
    // The delete question, shown until dismissDeleteQuestion(); "Delete" calls
    // confirmDelete(deleteServiceId).
    Q_PROPERTY(bool deleteQuestionShown READ deleteQuestionShown NOTIFY deleteQuestionChanged)
    Q_PROPERTY(QString deleteServiceId READ deleteServiceId NOTIFY deleteQuestionChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY deleteQuestionChanged)
    Q_PROPERTY(QString deleteInformative READ deleteInformative NOTIFY deleteQuestionChanged)
public:
    ServicesPageModel(ServiceViewModel& services, ServicesUiHooks hooks, DebouncerFactory timers, QObject* parent = nullptr);
    ~ServicesPageModel() override;

    bool isEmpty() const;
    // [{name, rows: [row]}] in display order; a row is {id, name, version, port,
    // statusLine, detailLine, selected, running, active, updating, runTitle, runEnabled,
    // connectionURL, hasMenu (the popover row's menu)}.
    QVariantList groups() const;
    // The rows in display order, flat (the popover).
    QVariantList rows() const;
    bool popoverScrolls() const;
    QString selectedId() const;
    bool hasSelection() const { return m_selected.has_value(); }
    std::optional<StoredService> selectedRecord() const;
    // {name, type, running, dashboard, environment, logLabel, dataDirectory,
    // binariesDirectory, version, monospacedVersion}, empty without selection.
    QVariantMap detail() const;
    // [{title, action}] of the selected record's external applications.
    QVariantList actionRows() const;
    QString logTail() const;
    bool showingSheet() const { return m_showingSheet; }
    void setShowingSheet(bool showing);
    bool showingEditSheet() const { return m_showingEditSheet; }
    void setShowingEditSheet(bool showing);
    ServiceConfigurationModel* configuration() const { return m_configuration; }
    ServiceSheetModel* sheet() const { return m_sheet; }
    ServiceEditSheetModel* editSheet() const { return m_editSheet; }

    // The pane came on screen.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void select(const QString& id);
    // A key press of the list (Qt key and modifiers); true when it moved the selection.
    Q_INVOKABLE bool keyDown(int key, int modifiers);
    Q_INVOKABLE void start(const QString& id);
    Q_INVOKABLE void stop(const QString& id);
    // The row's run button: stops a running service, starts one that is not.
    Q_INVOKABLE void toggleRunning(const QString& id);
    // The context menu of a row: [{id, title, checkable, checked}] with "" ids for dividers.
    Q_INVOKABLE QVariantList contextMenu(const QString& id) const;
    // The list's one context menu: a right click on a row selects it and asks for the
    // menu of that service (its entries as contextMenu gives them); an unknown id asks
    // for nothing.
    Q_INVOKABLE void openContextMenu(const QString& id);
    bool canGoBack() const { return m_hooks.canGoBack && m_hooks.canGoBack(); }
    bool canGoForward() const { return m_hooks.canGoForward && m_hooks.canGoForward(); }
    // A step the history cannot take does nothing.
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    // The shell: the history's stacks changed.
    void historyMoved() { emit historyChanged(); }
    QString menuServiceId() const { return m_menuId; }
    QVariantList menuItems() const { return contextMenu(m_menuId); }
    // The list's scroll position that centres the selected row (its middle in the list's
    // content), kept within the content.
    Q_INVOKABLE double scrollTargetFor(double rowCentre, double viewHeight, double contentHeight) const;
    Q_INVOKABLE void triggerContextItem(const QString& id, const QString& item);
    Q_INVOKABLE void clone(const QString& id);
    // Asks first (deleteQuestionShown); confirmDelete() deletes.
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void confirmDelete(const QString& id);
    Q_INVOKABLE void forceQuit(const QString& id);
    Q_INVOKABLE void copyConnectionURL(const QString& id);
    Q_INVOKABLE void copyEnvironment();
    Q_INVOKABLE void openDataDirectory(const QString& id);
    Q_INVOKABLE void openBinariesDirectory(const QString& id);
    Q_INVOKABLE void openExternalApp(int row);
    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void openLogs();
    Q_INVOKABLE void edit(const QString& id);
    int scrollRequest() const { return m_scrollRequest; }
    int contextMenuRequest() const { return m_contextMenuRequest; }
    bool alertShown() const { return m_alertShown; }
    QString alertTitle() const { return m_alertTitle; }
    QString alertInformative() const { return m_alertInformative; }
    // The dialog closed. The texts stay: the dialog may still read them as it goes.
    Q_INVOKABLE void dismissAlert();
    bool deleteQuestionShown() const { return m_deleteShown; }
    QString deleteServiceId() const { return m_deleteId; }
    QString deleteTitle() const { return m_deleteTitle; }
    QString deleteInformative() const { return m_deleteInformative; }
    // The question closed, answered or not; its service stays for the answer.
    Q_INVOKABLE void dismissDeleteQuestion();
    // The popover's two actions.
    Q_INVOKABLE void addFromPopover();
    Q_INVOKABLE void manageFromPopover();

    // A clone's port search (tests give a stand-in).
    using PortSearch = std::function<std::optional<quint16>(quint16 start, int count)>;
    void setPortSearch(PortSearch search) { m_portSearch = std::move(search); }

signals:
    void listChanged();
    void selectionChanged();
    void scrollRequestChanged();
    void contextMenuChanged();
    void historyChanged();
    void contextMenuRequestChanged();
    void detailChanged();
    void sheetsChanged();
    // A modal warning with one "OK" button: shows the alert (the shell raises it too).
    void alertRequested(const QString& message, const QString& informative);
    void alertChanged();
    void deleteQuestionChanged();

private:
    std::optional<StoredService> record(const QString& id) const;
    void ensureSelection();
    void requestScroll();
    void showAlert(const QString& message, const QString& informative);
    void presentPendingAddServiceSheet();
    void setSelected(const std::optional<QUuid>& id);
    void watchRunningServices();
    void ensureWatching() const;
    QVariantMap rowOf(const StoredService& s) const;

    ServiceViewModel& m_services;
    ServicesUiHooks m_hooks;
    DebouncerFactory m_timers;
    std::unique_ptr<Debouncer> m_editReset;
    std::optional<QUuid> m_selected;
    bool m_showingSheet = false;
    bool m_showingEditSheet = false;
    ServiceConfigurationModel* m_configuration = nullptr;
    ServiceSheetModel* m_sheet = nullptr;
    ServiceEditSheetModel* m_editSheet = nullptr;
    PortSearch m_portSearch;
    mutable bool m_watching = false;
    QString m_menuId;
    int m_scrollRequest = 0;
    int m_contextMenuRequest = 0;
    bool m_alertShown = false;
    QString m_alertTitle;
    QString m_alertInformative;
    bool m_deleteShown = false;
    QString m_deleteId;
    QString m_deleteTitle;
    QString m_deleteInformative;
};

} // namespace servicesui
} // namespace zenk
