#include "InstructionCount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>

#include <algorithm>

namespace zenk::bench {

QString valgrindProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("valgrind"));
}

QStringList callgrindArguments(const QString& outPrefix, const QStringList& extra, const QString& program,
                               const QStringList& programArguments)
{
    QStringList args{QStringLiteral("--tool=callgrind"), QStringLiteral("--callgrind-out-file=") + outPrefix + QStringLiteral(".%p")};
    args += extra;
    args << program;
    args += programArguments;
    return args;
}

double callgrindTotal(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    double summary = -1;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.startsWith("totals:")) return line.mid(7).trimmed().split(' ').value(0).toDouble();
        if (line.startsWith("summary:")) summary = line.mid(8).trimmed().split(' ').value(0).toDouble();
    }
    return summary;
}

std::vector<double> callgrindParts(const QString& outPrefix)
{
    const QFileInfo prefix(outPrefix);
    // pid -> part number -> file
    QMap<QString, QMap<int, QString>> byPid;
    const QStringList names = QDir(prefix.absolutePath()).entryList({prefix.fileName() + QStringLiteral(".*")}, QDir::Files);
    for (const QString& name : names) {
        const QStringList pieces = name.mid(prefix.fileName().size() + 1).split(u'.');
        if (pieces.size() != 2) continue;
        bool pidOk = false, partOk = false;
        pieces[0].toLongLong(&pidOk);
        const int part = pieces[1].toInt(&partOk);
        if (pidOk && partOk) byPid[pieces[0]].insert(part, prefix.absolutePath() + u'/' + name);
    }
    QMap<int, QString> most;
    for (const auto& parts : std::as_const(byPid))
        if (parts.size() > most.size()) most = parts;
    std::vector<double> totals;
    for (const QString& file : std::as_const(most)) totals.push_back(callgrindTotal(file));
    return totals;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace zenk::bench
