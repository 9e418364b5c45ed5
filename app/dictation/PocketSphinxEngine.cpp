#include "dictation/SpeechEngine.h"

#include <QDir>
#include <QFileInfo>

#include <pocketsphinx.h>

namespace zenk {

namespace {

const char* const modelRoot = "/usr/share/pocketsphinx/model";

class PocketSphinxEngine final : public ISpeechEngine {
public:
    ~PocketSphinxEngine() override
    {
        if (m_decoder) ps_free(m_decoder);
        if (m_config) cmd_ln_free_r(m_config);
    }

    bool load(const SpeechModel& model, const std::optional<QString>& grammar, QString* error)
    {
        const QByteArray hmm = QFile::encodeName(model.acousticModel), lm = QFile::encodeName(model.languageModel),
                         dict = QFile::encodeName(model.dictionary);
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                               dict.constData(), "-logfn", "/dev/null", nullptr);
        if (!m_config) {
            *error = QStringLiteral("The speech model could not be read.");
            return false;
        }
        m_decoder = ps_init(m_config);
        if (!m_decoder) {
            *error = QStringLiteral("The speech engine could not start.");
            return false;
        }
        if (grammar) {
            const QByteArray path = QFile::encodeName(*grammar);
            if (ps_set_jsgf_file(m_decoder, "grammar", path.constData()) != 0 || ps_set_search(m_decoder, "grammar") != 0) {
                *error = QStringLiteral("The grammar %1 could not be read.").arg(*grammar);
                return false;
            }
        }
        return true;
    }

    std::optional<QString> begin() override
    {
        if (ps_start_utt(m_decoder) != 0)
            return QStringLiteral("The speech engine could not start.");
        m_inUtterance = true;
        m_inSpeech = false;
        m_lastGuess.clear();
        return std::nullopt;
    }

    QList<SpeechResult> process(const qint16* samples, qsizetype count) override
    {
        QList<SpeechResult> results;
        if (!m_inUtterance && begin())
            return results;
        ps_process_raw(m_decoder, samples, static_cast<size_t>(count), FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
        if (m_inSpeech && !inSpeech) {
            // A pause after speech ends the utterance; the next one starts at once.
            results += end();
            begin();
        } else if (const QString guess = hypothesis(); guess != m_lastGuess) {
            m_lastGuess = guess;
            results.append({guess, false});
        }
        m_inSpeech = inSpeech;
        return results;
    }

    QList<SpeechResult> end() override
    {
        if (!m_inUtterance)
            return {};
        ps_end_utt(m_decoder);
        m_inUtterance = false;
        m_lastGuess.clear();
        const QString text = hypothesis();
        if (text.isEmpty())
            return {};
        return {{text, true}};
    }

private:
    QString hypothesis()
    {
        int32 score = 0;
        const char* hyp = ps_get_hyp(m_decoder, &score);
        return hyp ? QString::fromUtf8(hyp).trimmed() : QString();
    }

    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
    bool m_inUtterance = false;
    bool m_inSpeech = false;
    QString m_lastGuess;
};

QString modelFolderName(const QString& locale)
{
    return QString(locale).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
}

} // namespace

std::optional<SpeechModel> installedSpeechModel(const QString& locale)
{
    const QString folder = QString::fromLatin1(modelRoot) + QLatin1Char('/') + modelFolderName(locale);
    const QString name = modelFolderName(locale);
    SpeechModel model{folder + QLatin1Char('/') + name, folder + QLatin1Char('/') + name + QStringLiteral(".lm.bin"),
                      folder + QStringLiteral("/cmudict-") + name + QStringLiteral(".dict")};
    if (!QFileInfo(model.acousticModel).isDir() || !QFileInfo::exists(model.languageModel) || !QFileInfo::exists(model.dictionary))
        return std::nullopt;
    return model;
}

QStringList installedSpeechLocales()
{
    QStringList locales;
    for (const QString& entry : QDir(QString::fromLatin1(modelRoot)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!installedSpeechModel(entry))
            continue;
        const QStringList parts = entry.split(QLatin1Char('-'));
        locales << (parts.size() == 2 ? parts[0] + QLatin1Char('-') + parts[1].toUpper() : entry);
    }
    return locales;
}

std::unique_ptr<ISpeechEngine> makePocketSphinxEngine(const SpeechModel& model, const std::optional<QString>& grammarFile,
                                                      QString* error)
{
    auto engine = std::make_unique<PocketSphinxEngine>();
    QString why;
    if (!engine->load(model, grammarFile, &why)) {
        if (error) *error = why;
        return nullptr;
    }
    return engine;
}

} // namespace zenk
