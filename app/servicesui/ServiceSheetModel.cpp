/*
 * Backs the sheets that create and edit an optional service, with the form's values held in the
 * shared ServiceViewModel rather than here. ServiceFormModel passes name, port and auto-start
 * through to it and relays its signals as one changed signal. ServiceSheetModel adds the choice of
 * category, card and version, the install progress and the texts derived from them. Its shown()
 * and dismiss() form a pair: dismissing schedules a reset of the form, and showing again cancels
 * it. ServiceEditSheetModel loads an existing service into the same form, so it first clears a
 * finished creation. The code dereferences selectedService() without a check and so relies on it
 * never being null.
 */
#include "servicesui/ServiceSheetModel.h"

#include "services/optional/ServiceViewModel.h"
#include "servicesui/ServicesRules.h"

#include <QVariantMap>

namespace zenk::servicesui {

namespace {

QString categoryTitle(AvailableServiceCategory category)
{
    switch (category) {
    case AvailableServiceCategory::database: return QStringLiteral("Database");
    case AvailableServiceCategory::cacheAndQueue: return QStringLiteral("Cache & Queue");
    case AvailableServiceCategory::broadcasting: return QStringLiteral("Broadcasting");
    case AvailableServiceCategory::search: return QStringLiteral("Search");
    case AvailableServiceCategory::storage: return QStringLiteral("Storage");
    }
    // Reached just for a value outside the enumerators. Leaving out a default label lets compilers
    // warn when a new category has no title.
    return {};
}

// Starts a card's map with the three logo entries; cards() adds the rest to it.
QVariantMap logoFields(const QString& type)
{
    const ServiceLogo logo = serviceLogo(type);
    return {{QStringLiteral("logo"), logo.symbol},
            {QStringLiteral("logoScale"), logo.scale},
            {QStringLiteral("logoGeneric"), logo.generic}};
}

} // namespace

ServiceFormModel::ServiceFormModel(ServiceViewModel& services, QObject* parent) : QObject(parent), m_services(services)
{
    connect(&m_services, &ServiceViewModel::formChanged, this, &ServiceFormModel::changed);
}

QString ServiceFormModel::name() const { return m_services.name(); }
void ServiceFormModel::setName(const QString& name)
{
    // A field writing back the value it was just given stops here and does not reach the view
    // model.
    if (name != m_services.name())
        m_services.setName(name);
}
QString ServiceFormModel::port() const { return m_services.port(); }
void ServiceFormModel::setPort(const QString& text)
{
    // With 80 stored, typing "80a" gives the digits "80": nothing is stored, but the field has to
    // be told to show 80 again. Typing "801" is stored as it is.
    const QString digits = portDigits(text);
    if (digits != m_services.port())
        m_services.setPort(digits);
    else if (digits != text)
        emit changed();  // the field drops the letters it was just given
}
bool ServiceFormModel::autoStart() const { return m_services.autoStart(); }
void ServiceFormModel::setAutoStart(bool on) { m_services.setAutoStart(on); }

ServiceSheetModel::ServiceSheetModel(ServiceViewModel& services, std::unique_ptr<Debouncer> resetDelay, QObject* parent)
    : ServiceFormModel(services, parent), m_reset(std::move(resetDelay))
{
    connect(&m_services, &ServiceViewModel::progressChanged, this, &ServiceSheetModel::changed);
    connect(&m_services, &ServiceViewModel::availableServicesChanged, this, &ServiceSheetModel::changed);
    connect(&m_services, &ServiceViewModel::storedServicesChanged, this, &ServiceSheetModel::changed);
    // Suggestions are made before the signal, so the view reads the new name and port together
    // with the new selection. While the sheet is down, the m_shown test keeps a selection change
    // from filling the form.
    connect(&m_services, &ServiceViewModel::selectionChanged, this, [this] {
        // A new selection refills the name and the port while the sheet is up.
        if (m_shown) {
            m_services.suggestName();
            m_services.suggestPort();
        }
        emit changed();
    });
}

bool ServiceSheetModel::securedProxy() const { return m_services.securedProxy(); }
void ServiceSheetModel::setSecuredProxy(bool on) { m_services.setSecuredProxy(on); }

QString ServiceSheetModel::subtitle() const
{
    return m_services.autoStart() ? QStringLiteral("Zenk installs it and starts it right away.")
                                  : QStringLiteral("Zenk installs it, ready for you to start.");
}

// Condenses the view model's install state into one phase, which both phase() and progressText()
// use so that they agree.
static SheetPhase phaseOf(const ServiceViewModel& vm)
{
    return sheetPhase(vm.installing(), vm.initializing(), vm.initialized(), vm.downloadProgress());
}

QString ServiceSheetModel::phase() const { return sheetPhaseName(phaseOf(m_services)); }
QString ServiceSheetModel::progressText() const { return sheetProgressText(phaseOf(m_services)); }
double ServiceSheetModel::downloadProgress() const { return m_services.downloadProgress(); }
bool ServiceSheetModel::formEnabled() const { return !m_services.installing() && !m_services.initializing(); }

bool ServiceSheetModel::addEnabled() const
{
    return addServiceEnabled(m_services.installing(), m_services.initializing(), m_services.selectedService()->type,
                             m_services.name(), m_services.port());
}

QString ServiceSheetModel::portHint() const
{
    // The qualifier is needed because the member function of the same name hides the free one.
    return servicesui::portHint(m_services.isUsingSuggestedPort(), m_services.port(), m_services.selectedService()->defaultPort);
}

bool ServiceSheetModel::showsHttps() const { return offersHttps(m_services.selectedService()->type); }

QStringList ServiceSheetModel::categories() const
{
    QStringList out;
    for (AvailableServiceCategory c : allAvailableServiceCategories())
        out.append(categoryTitle(c));
    return out;
}

int ServiceSheetModel::categoryIndex() const
{
    // Positions follow allAvailableServiceCategories(), the list that categories() and
    // selectCategory() also use. A category outside it gives -1.
    return int(allAvailableServiceCategories().indexOf(m_services.selectedCategory()));
}

// Builds one map per service type in the selected category. The order is that of
// oneEntryPerType(), and selectCard() looks its index up in the same list, so both must keep using
// it. Selection is compared by type and not by version: with an older version of a type chosen,
// that type's card is still the selected one.
QVariantList ServiceSheetModel::cards() const
{
    const AvailableServicePtr selected = m_services.selectedService();
    QVariantList out;
    for (const AvailableServicePtr& e : oneEntryPerType(m_services.availableServicesInSelectedCategory())) {
        const bool isSelected = e->type == selected->type;
        // The chosen card shows the chosen version; the others their own first entry.
        const AvailableServicePtr shown = isSelected ? selected : e;
        QVariantMap card = logoFields(e->type);
        card.insert(QStringLiteral("type"), e->type);
        card.insert(QStringLiteral("label"), shown->label);
        card.insert(QStringLiteral("version"), shown->displayVersion());
        card.insert(QStringLiteral("selected"), isSelected);
        out.append(card);
    }
    return out;
}

QString ServiceSheetModel::cardsPlaceholder() const
{
    // Three cases: entries present give no placeholder, an empty list during a fetch gives the
    // loading text, and an empty list without a fetch says that there is nothing. cardsLoading()
    // is true in the second case alone.
    if (!m_services.availableServicesInSelectedCategory().isEmpty())
        return {};
    return m_services.isFetchingAvailableServices() ? QStringLiteral("Loading services…") : QStringLiteral("No services available");
}

bool ServiceSheetModel::cardsLoading() const
{
    return m_services.availableServicesInSelectedCategory().isEmpty() && m_services.isFetchingAvailableServices();
}

// The version picker's rows. versionIndex() and selectVersion() count in this same list, so a
// filter or sort added here has to be added there too.
QStringList ServiceSheetModel::versions() const
{
    QStringList out;
    for (const AvailableServicePtr& e :
         versionsOfType(m_services.availableServicesInSelectedCategory(), m_services.selectedService()->type))
        out.append(e->displayVersion());
    return out;
}

int ServiceSheetModel::versionIndex() const
{
    const auto list = versionsOfType(m_services.availableServicesInSelectedCategory(), m_services.selectedService()->type);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i)->sameEntry(*m_services.selectedService()))
            return int(i);
    }
    // The selected service is not among the entries of the selected category, so no row is
    // current.
    return -1;
}

void ServiceSheetModel::setShowLatestVersions(bool on)
{
    if (on == m_showLatest)
        return;
    // Set ahead of the fetch, so a signal raised while fetching already finds the new value.
    m_showLatest = on;
    m_services.fetchAvailableServices(on);
    emit changed();
}

QString ServiceSheetModel::namePlaceholder() const { return m_services.selectedService()->label; }
QString ServiceSheetModel::portPlaceholder() const { return m_services.selectedService()->defaultPort; }
QString ServiceSheetModel::selectedType() const { return m_services.selectedService()->type; }

QString ServiceSheetModel::selectedLogo() const { return serviceLogo(selectedType()).symbol; }
double ServiceSheetModel::selectedLogoScale() const { return serviceLogo(selectedType()).scale; }
bool ServiceSheetModel::selectedLogoGeneric() const { return serviceLogo(selectedType()).generic; }
QString ServiceSheetModel::installError() const { return m_services.installError(); }

QString ServiceSheetModel::successTitle() const
{
    const QString label = m_services.selectedService()->label;
    // The stored record carries the name the user gave it; without one, the title falls back to
    // the service's label.
    if (const auto stored = m_services.recentlyStoredService())
        return stored->name + QStringLiteral(" is installed");
    return QStringLiteral("Your ") + label + QStringLiteral(" server has been initialized.");
}

QString ServiceSheetModel::successDetail() const
{
    const auto stored = m_services.recentlyStoredService();
    if (!stored)
        return {};
    return QStringLiteral("Your ") + m_services.selectedService()->label + QStringLiteral(" server has been initialized on port ")
           + stored->port + u'.';
}

void ServiceSheetModel::shown()
{
    // The reset scheduled by an earlier dismiss() could still be waiting, and would wipe the form
    // of the sheet now opening.
    m_reset->cancel();
    m_shown = true;
    // Assigned directly because setShowLatestVersions(true) returns early when the flag is already
    // true, and opening must fetch in either case. The value matches the argument of the fetch
    // below.
    m_showLatest = true;
    // An installation that is still running keeps its selection and progress, so reopening the
    // sheet shows it again.
    if (!m_services.installing() && !m_services.initializing()) {
        // The done phase of an earlier sheet is over.
        if (m_services.initialized())
            m_services.resetForm();
        m_services.refreshSelectedService();
    }
    m_services.suggestName();
    m_services.suggestPort();
    m_services.fetchAvailableServices(true);
    emit changed();
}

void ServiceSheetModel::selectCategory(int index)
{
    const auto all = allAvailableServiceCategories();
    // An index outside the list, such as the -1 a view uses for no current item, is ignored.
    if (index >= 0 && index < all.size())
        m_services.setSelectedCategory(all.at(index));
}

void ServiceSheetModel::selectCard(int index)
{
    const auto list = oneEntryPerType(m_services.availableServicesInSelectedCategory());
    if (index < 0 || index >= list.size())
        return;
    // The chosen type's card keeps the version chosen in the picker.
    if (list.at(index)->type == m_services.selectedService()->type)
        return;
    m_services.setSelectedService(list.at(index));
}

void ServiceSheetModel::selectVersion(int index)
{
    const auto list = versionsOfType(m_services.availableServicesInSelectedCategory(), m_services.selectedService()->type);
    // Picking the version that is already selected does nothing, and so does an index outside the
    // list.
    if (index >= 0 && index < list.size() && !list.at(index)->sameEntry(*m_services.selectedService()))
        m_services.setSelectedService(list.at(index));
}

void ServiceSheetModel::add()
{
    // Checked here as well, so a call that does not come from an enabled button cannot start an
    // installation during another one or with an incomplete form.
    if (addEnabled())
        m_services.saveService();
}

void ServiceSheetModel::dismiss()
{
    // Cleared before the delayed reset, so that a selection change caused by the reset does not
    // refill the name and port. The delay leaves the form's content in place while the sheet
    // closes, and shown() cancels the reset if the sheet returns first.
    m_shown = false;
    emit dismissed();
    m_reset->schedule([this] { m_services.resetForm(); });
}

// This and the functions below hand the card strip's geometry and colours to the view; the
// calculations are in the cards namespace. That name can stand beside the cards() method because a
// name before "::" is not looked up among functions.
bool ServiceSheetModel::leadingEdgeCut(double stripMinX) const { return cards::leadingEdgeCut(stripMinX); }
bool ServiceSheetModel::trailingEdgeCut(double stripMaxX, double viewportWidth) const
{
    return cards::trailingEdgeCut(stripMaxX, viewportWidth);
}
double ServiceSheetModel::edgeFade(double viewportWidth) const { return cards::edgeFade(viewportWidth); }
QVariantMap ServiceSheetModel::cardLook(bool dark, bool selected, bool hovered, bool pressed, const QColor& accent) const
{
    // The view reads these values by key, so renaming a key means changing the view as well.
    const cards::CardLook look = cards::cardLook(dark, selected, hovered, pressed, accent);
    return {{QStringLiteral("baseTop"), look.baseTop},       {QStringLiteral("baseBottom"), look.baseBottom},
            {QStringLiteral("tintTop"), look.tintTop},       {QStringLiteral("tintBottom"), look.tintBottom},
            {QStringLiteral("highlight"), look.highlight},   {QStringLiteral("edge"), look.edge},
            {QStringLiteral("edgeWidth"), look.edgeWidth},   {QStringLiteral("scale"), look.scale}};
}

QVariantMap ServiceSheetModel::pillLook(bool dark) const
{
    const cards::PillLook look = cards::pillLook(dark);
    return {{QStringLiteral("track"), look.track},
            {QStringLiteral("highlight"), look.highlight},
            {QStringLiteral("highlightBorder"), look.highlightBorder}};
}

int ServiceSheetModel::pageTarget(double stripMinX, double viewportWidth, bool forward) const
{
    // The number of cards is taken from cards(), so paging covers exactly the cards on show.
    return cards::pageTarget(stripMinX, viewportWidth, int(cards().size()), forward);
}

// --- edit sheet ---

ServiceEditSheetModel::ServiceEditSheetModel(ServiceViewModel& services, QObject* parent) : ServiceFormModel(services, parent) {}

void ServiceEditSheetModel::shown()
{
    // An edit sheet never shows the create sheet's done phase.
    if (m_services.initialized())
        m_services.resetForm();
    // Loading comes after the reset, which would otherwise clear the values just loaded.
    m_services.loadEditingService();
}

void ServiceEditSheetModel::save()
{
    // A form that fails either test returns before the signal, so the sheet is not dismissed and
    // the input can be corrected. When both pass, the sheet is dismissed first and the save
    // follows, working from the values held in the view model.
    if (!saveEnabled() || !m_services.validateForm())
        return;
    emit dismissed();
    m_services.saveService();
}

// Unlike the create sheet's dismiss(), this schedules no reset and leaves the view model
// untouched; the next shown() loads the service again.
void ServiceEditSheetModel::close() { emit dismissed(); }

} // namespace zenk::servicesui
