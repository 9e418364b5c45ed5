/*
 * Builds the window's models in dependency order: the controller follows the view model, and the
 * body model takes the page. Parenting them to this object ties their lifetime to the window's
 * model.
 */
#include "insightswindow/DumpsWindowModel.h"

namespace zenk {

DumpsWindowModel::DumpsWindowModel(DumpsWindowEnvironment* environment, DumpViewModel* viewModel, const QString& pagePath,
                                   QObject* parent)
    : QObject(parent), m_viewModel(viewModel), m_controller(new DumpViewController(viewModel, this)),
      m_page(new DumpWebViewModel(viewModel, environment, pagePath, this)),
      m_body(new DumpServerLogModel(environment, m_page, this)), m_toolbar(new DumpToolbarModel(environment, this))
{
}

} // namespace zenk
