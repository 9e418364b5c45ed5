#include "WebViews.h"

#include <QCoreApplication>

#include <atomic>

namespace zenk {

namespace {
std::atomic<bool> g_engineInitialized{false};
}

void WebViews::setEngineInitialized(bool initialized) { g_engineInitialized = initialized; }

bool WebViews::available()
{
#ifdef ZENK_UI_HAS_WEBENGINE
    // Setting the engine up shares the graphics contexts between windows before the
    // application object exists; no other part of Zenk asks for that.
    return g_engineInitialized || QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts);
#else
    return false;
#endif
}

QString WebViews::unavailableText() { return QStringLiteral("Web content cannot be shown here: the web engine is not available."); }

} // namespace zenk
