/*
 * Keeps the state behind the Insights window's search field and its list of dump records, and
 * passes each change on as a signal. A read of the records starts in the constructor and again
 * once the store has been quiet for the delay. Both ways of reading, in place or through the
 * runner, end in takeFetched(), which alone replaces the list.
 */
#include "insightswindow/DumpViewModel.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QPointer>

namespace zenk {

DumpViewModel::DumpViewModel(Fetch fetch, QObject* parent, Runner runner)
    : QObject(parent), m_fetch(std::move(fetch)), m_runner(std::move(runner))
{
    m_refetch.setSingleShot(true);
    m_refetch.setInterval(refetchDelayMs);
    connect(&m_refetch, &QTimer::timeout, this, [this] { fetchDumps(); });
    fetchDumps();
}

void DumpViewModel::setSearchText(const QString& text)
{
    m_searchText = text;
    emit searchTextChanged();   // every keystroke counts, also a repeated value
}

void DumpViewModel::setHighlightIndex(int index)
{
    m_highlightIndex = index;
    emit highlightIndexChanged();
}

void DumpViewModel::setPort(int port)
{
    m_port = port;
    emit portChanged();
}

void DumpViewModel::setIde(const QString& ide)
{
    m_ide = ide;
    emit ideChanged();
}

void DumpViewModel::storeChanged()
{
    m_refetch.start();
}

void DumpViewModel::fetchDumps(const std::function<void()>& completion)
{
    ++m_fetches;
    if (m_fetch && m_runner) {
        QPointer<DumpViewModel> self(this);
        // The job carries its own copy of the fetch function and touches no member, because the
        // model may be destroyed while it runs. The guarded pointer is checked back on the
        // application's thread, where the model is expected to live.
        m_runner([self, fetch = m_fetch, completion] {
            auto result = fetch();
            QMetaObject::invokeMethod(
                qApp, [self, result = std::move(result), completion] {
                    if (self) self->takeFetched(result, completion);
                },
                Qt::QueuedConnection);
        });
        return;
    }
    takeFetched(m_fetch ? m_fetch() : std::expected<QVariantList, QString>(
                                          std::unexpected(QStringLiteral("the dump record store is not available"))),
                completion);
}

void DumpViewModel::takeFetched(const std::expected<QVariantList, QString>& result, const std::function<void()>& completion)
{
    // A failed read leaves the old list in place, and the completion is not called.
    if (!result) {
        logLine(QStringLiteral("Error fetching dumps: ") + result.error());
        return;
    }
    m_fetchedDumps = *result;
    emit fetchedDumpsChanged();
    if (completion) completion();
}

DumpViewController::DumpViewController(DumpViewModel* model, QObject* parent) : QObject(parent), m_model(model) {}

void DumpViewController::controlTextDidChange(const QString& text)
{
    m_model->setSearchText(text);
}

void DumpViewController::controlTextDidEndEditing(const QString& text, int movement)
{
    if (movement != ReturnMovement || text.isEmpty()) return;
    // The index is just a running count with no upper limit here; its change signal is what makes
    // DumpWebViewModel send highlightNext().
    m_model->setHighlightIndex(m_model->highlightIndex() + 1);
}

} // namespace zenk
