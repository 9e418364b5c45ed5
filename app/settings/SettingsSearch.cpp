#include "settings/SettingsSearch.h"

#include "desktop/AppState.h"

#include <QRegularExpression>

#include <algorithm>

namespace zenk {

namespace {

using Anchor = SettingsSearchAnchor;
using Requirement = SettingsSearchEntry::Requirement;

const char* const kAnchorNames[] = {
    "generalPaths", "generalLaunchAtLogin", "generalDockIcon", "generalAutoUpdate", "generalIDE", "generalTerminal",
    "generalTheme", "generalConfigFiles", "phpVersions", "phpUpdateNotifications", "phpTorvaneInstaller",
    "phpUploadSize", "phpMemoryLimit", "nodeVersions", "aiStudio", "aiBadge", "aiMcp", "aiRuntimeContext",
    "aiAutoStart", "aiAgentNotifications", "aiToolUpdates", "aiDictation", "aiProviders", "aiFreeModels",
    "lantaroAccount", "lantaroServer", "lantaroDomain", "shortcutsTable", "advancedServerPort",
    "advancedWorkspaceBase", "mailStatus", "mailPort", "insightsRuntimeContext", "debuggerBreakpoints",
    "debuggerProfiler",
};
constexpr int kAnchorCount = int(std::size(kAnchorNames));
static_assert(kAnchorCount == int(SettingsSearchAnchor::debuggerProfiler) + 1);

std::function<bool()>& dictationAnswer()
{
    static std::function<bool()> answer;
    return answer;
}

SettingsSearchEntry entry(const char* title, const char* help, const char* page, const char* pane,
                          std::optional<Anchor> anchor, Requirement requirement, QStringList keywords)
{
    return {QString::fromUtf8(title), QString::fromUtf8(help), QString::fromUtf8(page),
            {QString::fromUtf8(pane), std::nullopt}, anchor, keywords, requirement};
}

QStringList withShortcutTerms(QStringList keywords)
{
    return keywords << QStringLiteral("keyboard") << QStringLiteral("hotkey") << QStringLiteral("shortcut");
}

QList<SettingsSearchEntry> buildIndex()
{
    const auto N = Requirement::none;
    const auto S = Requirement::studio;
    QList<SettingsSearchEntry> e;
    e << entry("Zenk Paths", "All sub-folders in these directories will be available via Zenk's local domains.", "General", "general", Anchor::generalPaths, N, {"folders", "directories", "parked", "sites", "path"})
      << entry("Launch at Login", "Start Zenk when you log in to your computer.", "General", "general", Anchor::generalLaunchAtLogin, N, {"startup", "login", "open at login", "boot"})
      << entry("Always Show Panel Icon", "When off, Zenk only shows the panel icon while a window is open.", "General", "general", Anchor::generalDockIcon, N, {"dock", "menu bar", "icon"})
      << entry("Update Zenk automatically", "Check the update feed for new versions of Zenk and say when one is out; Zenk never installs them itself.", "General", "general", Anchor::generalAutoUpdate, N, {"updates", "auto update", "upgrade", "version"})
      << entry("IDE", "The default IDE to open (e.g. in the log viewer and sites list).", "General", "general", Anchor::generalIDE, N, {"editor", "phpstorm", "vscode", "vs code", "cursor", "sublime", "emacs", "macvim", "zed"})
      << entry("Terminal", "Used to open your sites, SSH into remote sites, and run Yerrow when Wrenlow isn't installed.", "General", "general", Anchor::generalTerminal, N, {"gnome terminal", "console", "konsole", "xfce", "kitty", "alacritty", "wezterm", "foot", "ssh", "yerrow", "shell"})
      << entry("Theme", "Choose between auto, light, or dark theme.", "General", "general", Anchor::generalTheme, N, {"appearance", "dark mode", "light mode"});
    SettingsSearchEntry integrations = entry("Integrations", "Manage connected deployment services like Torvane Brennock and Torvane Cloud.", "General", "general", std::nullopt, N, {"brennock", "torvane cloud", "lantaro", "connected services", "deployment", "account"});
    integrations.location.generalDestination = GeneralSettingsDestination::integrations;
    e << integrations
      << entry("Configuration Files", "Open Zenk's configuration directory in the file manager.", "General", "general", Anchor::generalConfigFiles, N, {"config", "finder", "directory", "folder"})
      << entry("Available Versions", "Install, update and manage PHP.", "PHP", "php", Anchor::phpVersions, N, {"php versions", "install", "uninstall", "switch", "global php"})
      << entry("Notify About PHP Updates", "Get notified when new PHP versions are available.", "PHP", "php", Anchor::phpUpdateNotifications, N, {"notifications", "php updates"})
      << entry("Torvane Installer", "Keep the Torvane Installer used for new applications up to date.", "PHP", "php", Anchor::phpTorvaneInstaller, N, {"torvane new", "installer", "new project"})
      << entry("Max File Upload Size", "Configure the maximum file size that PHP will accept as file uploads (in MB).", "PHP", "php", Anchor::phpUploadSize, N, {"upload_max_filesize", "post_max_size", "client_max_body_size", "php.ini"})
      << entry("Memory Limit", "Configure the maximum amount of memory your PHP scripts may consume (in MB). -1 for unlimited.", "PHP", "php", Anchor::phpMemoryLimit, N, {"memory_limit", "php.ini", "ram"})
      << entry("Node.js Versions", "Install and Update Node.js", "JavaScript", "nvm", Anchor::nodeVersions, N, {"node", "nvm", "npm", "javascript"})
      << entry("Zenk Studio", "Studio, its coding agents, terminals and dev servers. MCP, Insights and workspaces keep working while it's off.", "AI", "ai", Anchor::aiStudio, N, {"ai", "agents", "turn off", "disable"})
      << entry("Show the Zenk Studio badge on sites", "Adds a small script to every page Zenk serves. It shows the badge that opens Zenk Studio for that site.", "AI", "ai", Anchor::aiBadge, S, {"edit with zenk", "widget"})
      << entry("Use Zenk in your coding agents (MCP)", "Lets Claude Code, Codex, Cursor and other coding agents use Zenk's tools in every project.", "AI", "ai", Anchor::aiMcp, N, {"model context protocol", "claude code", "codex", "cursor", "tools"})
      << entry("Give agents runtime context", "Lets your coding agents see what your app did on every request: queries, logs, jobs, dumps and HTTP calls.", "AI", "ai", Anchor::aiRuntimeContext, N, {"runtime context", "insights", "dumps", "php cli", "ostrel"})
      << entry("Auto-start dev servers", "Starts php ostrel dev, or Vite and Dunfy, when you open a site. Sites with their own auto-start setting keep it. You always start the queue worker manually.", "AI", "ai", Anchor::aiAutoStart, S, {"dev server", "npm run dev"})
      << entry("Notify when an agent finishes", "Shows a desktop notification when a coding-agent run completes.", "AI", "ai", Anchor::aiAgentNotifications, S, {"notifications", "done"})
      << entry("Keep coding tools up to date", "Downloads new opencode and Zenk Devtools builds in the background and installs them when no terminals or agents are running.", "AI", "ai", Anchor::aiToolUpdates, S, {"updates", "devtools"})
      << entry("Dictation Language", "Language used when dictating your \u201cBuild with AI\u201d prompt. Transcription runs on this computer with the PocketSphinx en-US model from Debian's pocketsphinx-en-us package, weighted towards requests to coding agents and the names in the site's code; nothing is downloaded.", "AI", "ai", Anchor::aiDictation, Requirement::dictation, {"speech", "voice", "microphone", "transcription"})
      << entry("AI Providers", "Connect a provider to use Zenk's AI features. Each provider adds its models.", "AI", "ai", Anchor::aiProviders, S, {"openai", "anthropic", "claude", "api key", "models"})
      << entry("Free models", "Offers OpenCode's free models in every model picker, in Zenk and in Studio. They work without a connected provider.", "AI", "ai", Anchor::aiFreeModels, S, {"opencode"})
      << entry("Services", "Run databases, caches, queues and search engines next to your sites.", "Services", "services", std::nullopt, N, {"mysql", "mariadb", "postgresql", "postgres", "redis", "valkey", "memcached", "minio", "meilisearch", "typesense", "rabbitmq", "vortel", "database"})
      << entry("Mail", "Configure local email capture and open the mail preview.", "Mail", "mails", std::nullopt, N, {"email", "smtp", "mailbox"})
      << entry("Mail Server Status", "Whether Zenk's mail server is running.", "Mail", "mails", Anchor::mailStatus, N, {"email", "smtp"})
      << entry("Mail Server Port", "The port number the mail server will listen on.", "Mail", "mails", Anchor::mailPort, N, {"email", "smtp", "2525"})
      << entry("Insights", "Find the runtime context switch and open the Insights window.", "Insights", "dumps", std::nullopt, N, {"dumps", "dump", "dd", "queries", "logs", "jobs"})
      << entry("Runtime context", "Everything Zenk captures for your coding agents. Turn it on or off in AI Settings.", "Insights", "dumps", Anchor::insightsRuntimeContext, N, {"insights", "dumps", "agents"})
      << entry("Debugger", "Configure Xdebug detection and profiler cleanup.", "Debugger", "debug", std::nullopt, N, {"xdebug", "debugging"})
      << entry("Detect Breakpoints Automatically", "Zenk can automatically detect your PHPStorm/IntelliJ breakpoints and enable Xdebug on-demand for you.", "Debugger", "debug", Anchor::debuggerBreakpoints, N, {"xdebug", "phpstorm", "intellij"})
      << entry("Collected Profiler Data", "Clear the profiler data Xdebug has collected.", "Debugger", "debug", Anchor::debuggerProfiler, N, {"xdebug", "profiler", "cachegrind", "clear"})
      << entry("Sharing", "Share your local sites over a secure public tunnel with Lantaro.", "Sharing", "lantaro", std::nullopt, N, {"lantaro", "tunnel", "share", "public url", "webhooks"})
      << entry("Lantaro Account", "Connect your Lantaro account to share sites.", "Sharing", "lantaro", Anchor::lantaroAccount, N, {"lantaro", "sign in", "connect", "token", "plan"})
      << entry("Default Server", "The Lantaro server used when you share a site.", "Sharing", "lantaro", Anchor::lantaroServer, N, {"lantaro", "region"})
      << entry("Default Domain", "Use one of your custom Lantaro domains when you share a site.", "Sharing", "lantaro", Anchor::lantaroDomain, N, {"lantaro", "custom domain", "whitelabel"});
    const char* shortcutHelp = "Global keyboard shortcut.";
    e << entry("Open the Last Visited Site Path in Yerrow/Wrenlow", shortcutHelp, "Shortcuts", "shortcuts", Anchor::shortcutsTable, N, withShortcutTerms({"wrenlow", "yerrow"}))
      << entry("Open the Last Visited Site Path in Your Terminal", shortcutHelp, "Shortcuts", "shortcuts", Anchor::shortcutsTable, N, withShortcutTerms({"terminal"}))
      << entry("Open Sites List", shortcutHelp, "Shortcuts", "shortcuts", Anchor::shortcutsTable, N, withShortcutTerms({"sites"}))
      << entry("Open Insights", shortcutHelp, "Shortcuts", "shortcuts", Anchor::shortcutsTable, N, withShortcutTerms({"dumps"}))
      << entry("Toggle Runtime Context", shortcutHelp, "Shortcuts", "shortcuts", Anchor::shortcutsTable, N, withShortcutTerms({"dumps"}))
      << entry("Clear Insights", shortcutHelp, "Shortcuts", "shortcuts", Anchor::shortcutsTable, N, withShortcutTerms({"dumps"}))
      << entry("Open Mails", shortcutHelp, "Shortcuts", "shortcuts", Anchor::shortcutsTable, N, withShortcutTerms({"email"}))
      << entry("Create New Site", shortcutHelp, "Shortcuts", "shortcuts", Anchor::shortcutsTable, N, withShortcutTerms({"new site"}))
      << entry("Zenk Server Port", "Zenk's local server for Insights, mail and AI integrations.", "Advanced", "advanced", Anchor::advancedServerPort, N, {"api", "port", "2304", "internal api"})
      << entry("New workspaces start from", "\u201cUpdate from main\u201d in a workspace pulls from here too. Pick Local branch to include commits you haven't pushed yet. Repositories without a remote always use the local branch. On the command line, --local or --remote overrides this.", "Advanced", "advanced", Anchor::advancedWorkspaceBase, N, {"workspaces", "worktree", "branch", "origin", "remote"})
      << entry("About Zenk", "Version, website and acknowledgements.", "About", "about", std::nullopt, N, {"version", "build", "acknowledgements", "credits", "website"});
    return e;
}

} // namespace

QString anchorName(SettingsSearchAnchor anchor)
{
    return QLatin1String(kAnchorNames[int(anchor)]);
}

std::optional<SettingsSearchAnchor> anchorFromName(const QString& name)
{
    for (int i = 0; i < kAnchorCount; ++i) {
        if (name == QLatin1String(kAnchorNames[i]))
            return SettingsSearchAnchor(i);
    }
    return std::nullopt;
}

QList<SettingsSearchAnchor> allAnchors()
{
    QList<SettingsSearchAnchor> anchors;
    for (int i = 0; i < kAnchorCount; ++i)
        anchors << SettingsSearchAnchor(i);
    return anchors;
}

QString foldForSearch(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        kept.append(c);
    }
    return kept.toCaseFolded().trimmed();
}

const QList<SettingsSearchEntry>& SettingsSearchEntry::all()
{
    static const QList<SettingsSearchEntry> index = buildIndex();
    return index;
}

void SettingsSearchEntry::setDictationAvailability(std::function<bool()> available)
{
    dictationAnswer() = std::move(available);
}

bool SettingsSearchEntry::dictationAvailable()
{
    return dictationAnswer() && dictationAnswer()();
}

std::optional<int> SettingsSearchEntry::score(const SettingsSearchEntry& entry, const QStringList& tokens)
{
    const QString title = foldForSearch(entry.title);
    QStringList keywords;
    for (const QString& keyword : entry.keywords)
        keywords << foldForSearch(keyword);
    const QString text = QStringList{title, foldForSearch(entry.helpText), keywords.join(QLatin1Char(' '))}
                             .join(QLatin1Char(' '));
    int total = 0;
    for (const QString& token : tokens) {
        if (!text.contains(token))
            return std::nullopt;
        if (token == title)
            total += 100;
        else if (title.contains(token))
            total += 50;
        else if (std::any_of(keywords.cbegin(), keywords.cend(), [&token](const QString& k) { return k.contains(token); }))
            total += 25;
        else
            total += 10;
    }
    return total;
}

QList<SettingsSearchEntry> SettingsSearchEntry::search(const QString& query, bool studioEnabled)
{
    const QStringList tokens = foldForSearch(query).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (tokens.isEmpty())
        return {};
    QList<std::pair<int, SettingsSearchEntry>> matches;
    for (const SettingsSearchEntry& entry : all()) {
        if (entry.requirement == Requirement::studio && !studioEnabled)
            continue;
        if (entry.requirement == Requirement::dictation && !(studioEnabled && dictationAvailable()))
            continue;
        if (const auto points = score(entry, tokens))
            matches.append({*points, entry});
    }
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<SettingsSearchEntry> results;
    for (const auto& match : matches)
        results << match.second;
    return results;
}

SettingsSearchHighlighter& SettingsSearchHighlighter::shared()
{
    static SettingsSearchHighlighter instance;
    return instance;
}

SettingsSearchHighlighter::SettingsSearchHighlighter(SettingsTimerFactory timers) : m_clear(timers()) {}

void SettingsSearchHighlighter::highlight(SettingsSearchAnchor anchor)
{
    m_clear->stop();
    m_current = anchor;
    ++m_serial;
    emit currentChanged();
    emit highlightStarted();
    m_clear->start(2000, [this] {
        m_current.reset();
        emit currentChanged();
        emit highlightCleared();
    });
}

SettingsSearchModel::SettingsSearchModel(QObject* parent) : QAbstractListModel(parent)
{
    connect(&AppState::shared(), &AppState::studioEnabledChanged, this, &SettingsSearchModel::refresh);
}

bool SettingsSearchModel::searching() const
{
    const auto notBlank = [](QChar c) { return c != QLatin1Char(' ') && c != QLatin1Char('\t'); };
    return std::any_of(m_query.cbegin(), m_query.cend(), notBlank);
}

void SettingsSearchModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    refresh();
    setSelected(0);
}

void SettingsSearchModel::refresh()
{
    beginResetModel();
    m_results = searching() ? SettingsSearchEntry::search(m_query, AppState::shared().studioEnabled())
                            : QList<SettingsSearchEntry>{};
    endResetModel();
    emit resultsChanged();
    if (m_selected >= count() && count() > 0)
        setSelected(count() - 1);
}

void SettingsSearchModel::setSelected(int index)
{
    if (index == m_selected)
        return;
    m_selected = index;
    emit selectedIndexChanged();
    if (count() > 0)
        emit dataChanged(this->index(0), this->index(count() - 1), {SelectedRole});
}

int SettingsSearchModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant SettingsSearchModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const SettingsSearchEntry& entry = m_results.at(index.row());
    switch (role) {
    case TitleRole: return entry.title;
    case PageTitleRole: return entry.pageTitle;
    case HelpTextRole: return entry.helpText;
    case IdRole: return entry.id();
    case SelectedRole: return index.row() == m_selected;
    default: return {};
    }
}

QHash<int, QByteArray> SettingsSearchModel::roleNames() const
{
    return {{TitleRole, "title"}, {PageTitleRole, "pageTitle"}, {HelpTextRole, "helpText"}, {IdRole, "entryId"},
            {SelectedRole, "isSelected"}};
}

void SettingsSearchModel::moveSelection(int step)
{
    if (m_results.isEmpty())
        return;
    setSelected(std::clamp(m_selected + step, 0, count() - 1));
}

void SettingsSearchModel::submitSelection()
{
    if (m_selected >= 0 && m_selected < count())
        open(m_selected);
}

void SettingsSearchModel::open(int row)
{
    if (row < 0 || row >= count())
        return;
    const SettingsSearchEntry entry = m_results.at(row);
    setQuery({});
    SettingsNavigationHistory::shared().jump(entry.location);
    if (entry.anchor)
        SettingsSearchHighlighter::shared().highlight(*entry.anchor);
}

} // namespace zenk
