#pragma once

#include "api/PromptBridge.h"
#include "studio/sitepanel/StudioSeams.h"

#include <QRegularExpression>
#include <QStringList>

#include <mutex>

namespace zenk::test {

// The cloud as the studio sees it, scripted: an account state, a runner command or none,
// a repository link, and small readers of the run's output with fixed, simple rules:
//   "Deployment failed: <reason>"       the failure reason (the last such line)
//   "Deployment completed in <time>"    the duration
//   a line that is an https address      the deployed address (the last one)
//   "STEP <stage> <label>"              a step line (only complete lines count)
// Visible output is anything left after escape sequences and white space.
struct FakeCloudShip : sitepanel::CloudShip {
    class Tracker : public StepTracker {
    public:
        std::optional<Step> feed(const QString& chunk) override
        {
            m_partial += chunk;
            std::optional<Step> changed;
            qsizetype nl;
            while ((nl = m_partial.indexOf(QLatin1Char('\n'))) >= 0) {
                const QString line = m_partial.left(nl).trimmed();
                m_partial.remove(0, nl + 1);
                if (!line.startsWith(QLatin1String("STEP "))) continue;
                const QStringList words = line.split(QLatin1Char(' '));
                if (words.size() < 3) continue;
                Step next{words.mid(2).join(QLatin1Char(' ')), words[1], std::nullopt};
                if (next == m_current) continue;
                m_current = next;
                changed = next;
            }
            return changed;
        }
        Step current() const override { return m_current; }

    private:
        QString m_partial;
        Step m_current{QStringLiteral("Connecting to Torvane Cloud…"), QStringLiteral("preparing"), std::nullopt};
    };

    mutable std::mutex lock;
    bool isConnected = true;
    bool hasRunner = true;
    int signIns = 0;
    int configWrites = 0;
    QStringList commandTokens;
    std::optional<QString> remote;          // what every folder's origin reads as
    std::optional<Link> link;               // the application of that remote
    QStringList remoteFolders;              // folders asked, in order
    QStringList linkLookups;                // remotes looked up, in order

    bool connected() override { return isConnected; }
    void signIn() override { ++signIns; }
    void writeConfig() override { ++configWrites; }
    std::optional<RunnerCommand> runnerCommand(const QString& token) override
    {
        commandTokens << token;
        if (!hasRunner) return std::nullopt;
        return RunnerCommand{{"/opt/zenk bin/php84", "/res/cloud/zenk-cloud-runner.php", "ship"},
                             {{"ZENK_BRIDGE_SESSION", token}, {"ZENK_CLOUD_PHAR", "/res/it's cloud.phar"}, {"bad name", "x"}}};
    }
    std::unique_ptr<StepTracker> stepTracker() override { return std::make_unique<Tracker>(); }

    static QStringList lines(const QString& output) { return removeAnsiEscapes(output).split(QLatin1Char('\n')); }
    std::optional<QString> failureMessage(const QString& output) override
    {
        const QStringList all = lines(output);
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            const qsizetype at = it->indexOf(QLatin1String("Deployment failed:"));
            if (at >= 0) return it->mid(at + 18).trimmed();
        }
        return std::nullopt;
    }
    bool hasNoVisibleOutput(const QString& output) override { return removeAnsiEscapes(output).trimmed().isEmpty(); }
    std::optional<QString> deployDuration(const QString& output) override
    {
        static const QRegularExpression re(QStringLiteral("Deployment completed in (\\S+)"));
        std::optional<QString> last;
        auto it = re.globalMatch(output);
        while (it.hasNext()) last = it.next().captured(1);
        return last;
    }
    std::optional<QString> deployedURL(const QString& output) override
    {
        const QStringList all = lines(output);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->trimmed().startsWith(QLatin1String("https://"))) return it->trimmed();
        return std::nullopt;
    }
    std::optional<QString> gitRemoteURL(const QString& folder) override
    {
        std::lock_guard guard(lock);
        remoteFolders << folder;
        return remote;
    }
    void lookUpLink(const QString& asked, std::function<void(std::optional<Link>)> done) override
    {
        std::optional<Link> answer;
        {
            std::lock_guard guard(lock);
            linkLookups << asked;
            answer = link;
        }
        done(answer);
    }
};

} // namespace zenk::test
