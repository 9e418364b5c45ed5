/*
 * Edits php.ini by line, so that lines not concerned by a change keep their text. Parsing keeps
 * the raw lines and an index from section and key to value and line number. The replace methods
 * look a key up in that index, change a copy of the lines and pass it to the write step, which
 * saves it and parses again. Line numbers hold only for the lines of the same parse, so removed
 * lines are marked first and dropped just before saving.
 */
#include "runtimes/PhpConfigurationFile.h"

#include "platform/SaveFile.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <cstdio>

namespace zenk {

namespace {

bool isTrimmable(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// php.ini trimming: spaces, tabs, carriage returns and line feeds only.
QString trimIni(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

PhpConfigError PhpConfigError::missingKey(const QString& key)
{
    return {ReplacementErrors::missingKey, QStringLiteral("missingKey: %1").arg(key)};
}

PhpConfigError PhpConfigError::writeFailed(const QString& message)
{
    // A failed save has no ReplacementErrors code, which tells it apart from a missing key.
    return {std::nullopt, message};
}

std::optional<QString> PhpConfigurationFile::readText(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work on conversion to QString, so hasError() means something only after
    // this assignment. Stateless makes a character cut off at the end count as an error.
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<PhpConfigurationFile> PhpConfigurationFile::open(const QString& filePath)
{
    const auto text = readText(filePath);
    if (!text) {
        std::printf("Could not read the PHP configuration file at: `%s`\n", qPrintable(filePath));
        std::fflush(stdout);
        return std::nullopt;
    }
    PhpConfigurationFile file(filePath);
    file.parse(*text);
    return file;
}

void PhpConfigurationFile::parse(const QString& text)
{
    // Splitting keeps empty pieces, so a final line feed becomes an empty last line and join()
    // restores it.
    m_lines = text.split(u'\n');
    m_content.clear();
    QString section = QString::fromLatin1(mainSection);
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QString t = trimIni(m_lines.at(i));
        if (t.startsWith(u'[') && t.endsWith(u']') && t.size() >= 2) {
            section = t.mid(1, t.size() - 2);
            continue;
        }
        QString rest = t;
        // Cutting at "#" and then at ";" leaves the text before whichever comes first. A line such
        // as "; memory_limit = 128M" ends up with an empty key and is skipped, so a commented-out
        // setting counts as missing.
        if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
            rest.truncate(hash);
        if (const qsizetype semi = rest.indexOf(u';'); semi >= 0)
            rest.truncate(semi);
        const qsizetype eq = rest.indexOf(u'=');
        const QString key = trimIni(eq >= 0 ? rest.left(eq) : rest);
        const QString value = eq >= 0 ? trimIni(rest.mid(eq + 1)) : QString();
        if (key.isEmpty())
            continue;
        // When a key occurs twice in a section, the later line wins, and it is also the one a
        // replacement will change.
        m_content[section].insert(key, ConfigValue{i, value});
    }
}

bool PhpConfigurationFile::containsKey(const QString& key) const
{
    for (const auto& section : m_content)
        if (section.contains(key))
            return true;
    return false;
}

std::optional<ConfigValue> PhpConfigurationFile::value(const QString& key) const
{
    // Sections are searched without regard to their names, so callers cannot choose between equal
    // keys in different sections.
    for (const auto& section : m_content) {
        const auto it = section.constFind(key);
        if (it != section.constEnd())
            return *it;
    }
    return std::nullopt;
}

QString PhpConfigurationFile::rewriteLine(const QString& line, const QString& value)
{
    // A comment that starts before any "=" ends the key: an "=" inside it, or one added
    // after it, would leave the key without a value while the write reports success.
    // Such a line keeps the text before its comment and gets "=" and the value there.
    qsizetype comment = -1;
    for (const QChar c : {QChar(u'#'), QChar(u';')}) {
        const qsizetype at = line.indexOf(c);
        if (at >= 0 && (comment < 0 || at < comment))
            comment = at;
    }
    const qsizetype eq = line.indexOf(u'=');
    // Given "memory_limit ; note" and 256M, the result is "memory_limit =256M"; the comment is
    // dropped.
    if (comment >= 0 && (eq < 0 || comment < eq))
        return line.left(comment) + u'=' + value;
    QStringList pieces = line.split(u'=');
    if (pieces.size() < 2)
        return line + u'=' + value;
    // The text before "=" stays as it was: "memory_limit = 128M" with 256M becomes "memory_limit
    // =256M", the space after "=" going with the old value.
    pieces[1] = value;
    return pieces.join(u'=');
}

std::expected<void, PhpConfigError> PhpConfigurationFile::write(const QStringList& lines)
{
    const QString marker = QString::fromLatin1(removalMarker);
    QStringList kept;
    kept.reserve(lines.size());
    for (const QString& line : lines)
        if (line != marker)
            kept.append(line);
    const QString text = kept.join(u'\n');
    // On failure the parsed lines and index stay as they were before the call.
    if (auto saved = saveToFile(m_filePath, text.toUtf8()); !saved)
        return std::unexpected(PhpConfigError::writeFailed(saved.error()));
    // Prefer what is on disk now; when it vanished in between, what we wrote is the
    // best knowledge there is.
    if (!reload())
        parse(text);
    return {};
}

std::expected<void, PhpConfigError> PhpConfigurationFile::replace(const QList<QPair<QString, QString>>& values)
{
    const QString marker = QString::fromLatin1(removalMarker);
    QStringList copy = m_lines;
    QStringList appended;
    for (const auto& [key, newValue] : values) {
        // The lookup uses the index of the last parse, which fits `copy` because its lines are
        // changed in place and new ones wait in `appended`. If the file has just memory_limit, a
        // batch of three keys rewrites that line and adds two at the end. Removing an absent key
        // is passed over silently.
        const auto found = value(key);
        if (found) {
            if (newValue.isEmpty())
                copy[found->lineIndex] = marker;
            else
                copy[found->lineIndex] = rewriteLine(copy.at(found->lineIndex), newValue);
        } else if (!newValue.isEmpty()) {
            appended.append(key + u'=' + newValue);
        }
    }
    copy.append(appended);
    return write(copy);
}

std::expected<void, PhpConfigError> PhpConfigurationFile::replace(const QString& key, const QString& newValue)
{
    const auto found = value(key);
    if (!found) {
        // Unlike the batch form, removing an absent key is reported as an error here, and nothing
        // is saved.
        if (newValue.isEmpty())
            return std::unexpected(PhpConfigError::missingKey(key));
        QStringList copy = m_lines;
        copy.append(key + u'=' + newValue);
        return write(copy);
    }
    QStringList copy = m_lines;
    if (newValue.isEmpty())
        copy[found->lineIndex] = QString::fromLatin1(removalMarker);
    else
        copy[found->lineIndex] = rewriteLine(copy.at(found->lineIndex), newValue);
    return write(copy);
}

bool PhpConfigurationFile::reload()
{
    const auto text = readText(m_filePath);
    // An unreadable file leaves the previous lines and index untouched, and write() then falls
    // back to the text it saved.
    if (!text)
        return false;
    parse(*text);
    return true;
}

} // namespace zenk
