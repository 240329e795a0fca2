// Reads the JSON results of the benchmark executables (one file each, in one folder) and prints the
// table of rows: what is measured, our figure, the baseline's figure from the same run, the ratio and
// the goal. With --markdown FILE the table is also written there. Exits 1 when a row has no result.
// Rows that run in one thread of the benchmark process compare CPU time, which waiting for a core on
// a shared machine does not inflate; rows about processes or the network compare wall-clock time.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

enum class GoalKind { Ratio, Above, AtMost, Report };

struct ResultRow {
    const char* number;
    const char* what;
    const char* ours;     // benchmark name (the run name without its iteration and time options)
    const char* baseline; // benchmark name, or empty for a constant
    const char* baselineWhat;
    double constant = 0; // the baseline in ms when baseline is empty
    GoalKind goal = GoalKind::Ratio;
    double limit = 0;              // the ratio's limit, MiB above the baseline, or the counter's most
    const char* counter = nullptr; // a counter instead of the time (memory rows in MiB, connections)
    bool wall = false;             // wall-clock time; otherwise the CPU time of the measuring thread
};

const ResultRow resultRows[] = {
    {"1", "Answer bytes (40 items, from the gateway) to 40 rows in the model", "AnswerToRows", "AnswerParseOnly",
     "pugixml parse of the same bytes", 0, GoalKind::Ratio, 2.0},
    {"2a", "40 thumbnails from the gateway (+20 ms a request) until all are cached", "WorkerPage/20",
     "PlainCurlPage/20", "sequential libcurl fetch, one connection", 0, GoalKind::Ratio, 0.3, nullptr, true},
    {"2b", "40 thumbnails from the gateway (+20 ms a request) until all are cached", "WorkerPage/20",
     "ParallelCurlPage/20", "curl --parallel --parallel-max 6", 0, GoalKind::Ratio, 1.1, nullptr, true},
    {"2c", "40 thumbnails from the gateway (+100 ms a request) until all are cached", "WorkerPage/100",
     "PlainCurlPage/100", "sequential libcurl fetch, one connection", 0, GoalKind::Ratio, 0.3, nullptr, true},
    {"2d", "40 thumbnails from the gateway (+100 ms a request) until all are cached", "WorkerPage/100",
     "ParallelCurlPage/100", "curl --parallel --parallel-max 6", 0, GoalKind::Ratio, 1.1, nullptr, true},
    {"2e", "Connections one page's thumbnails used (gateway's log)", "WorkerPage/100", "",
     "a browser's six to one host", 6, GoalKind::AtMost, 6, "connections", true},
    {"3", "Client start to first list (40 rows with their text) painted", "ClientStartToFirstList",
     "ListingStartToFirstList", "Qt program fetching, reading and painting the same 40 rows", 0, GoalKind::Ratio, 1.3,
     nullptr, true},
    {"3p", "Row 3 in pairs alternated in one run: median of the pairs' ratios (client / that program)", "StartupPairs",
     "", "the goal", 1.3, GoalKind::AtMost, 1.3, "pair_ratio_median", true},
    {"3w", "Client start to first list (40 rows with their text) painted", "ClientStartToFirstList",
     "WindowStartToFirstPaint", "minimal Qt window, start to first paint", 0, GoalKind::Report, 0, nullptr, true},
    {"4a", "Sort 100,000 rows by credit", "SortRowsBy/0", "SortKeysOnly/0", "std::stable_sort of the keys", 0,
     GoalKind::Ratio, 3.0},
    {"4b", "Sort 100,000 rows by price", "SortRowsBy/1", "SortKeysOnly/1", "std::stable_sort of the keys", 0,
     GoalKind::Ratio, 3.0},
    {"4c", "Sort 100,000 rows by volume", "SortRowsBy/2", "SortKeysOnly/2", "std::stable_sort of the keys", 0,
     GoalKind::Ratio, 3.0},
    {"5", "List 10,000 favourites into the view", "FavoritesToRows", "FavoritesSelectSqlite",
     "sqlite3 select of the same rows", 0, GoalKind::Ratio, 1.5},
    {"5'", "List 10,000 favourites into the view", "FavoritesToRows", "FavoritesSelectQtSql",
     "Qt SQL select of the same rows", 0, GoalKind::Report, 0},
    {"6", "Paint a full viewport of rows (thumbnails cached)", "PaintViewport", "", "frame budget 16.7 ms", 16.7,
     GoalKind::Ratio, 0.1},
    {"7", "Resident memory, client with a page and its thumbnails", "ClientResidentMemory", "WindowResidentMemory",
     "minimal Qt window", 0, GoalKind::Above, 20.0, "rss_mib", true},
    {"7'", "Resident memory, client with a page and its thumbnails", "ClientResidentMemory", "ListingResidentMemory",
     "Qt program fetching, reading and painting the same 40 rows", 0, GoalKind::Report, 0, "rss_mib", true},
    {"8", "Decode a stored value and sign a request", "DecodeAndSign", "Md5Only", "MD5 of the same bytes", 0,
     GoalKind::Report, 0},
    {"8'", "Build a whole signed item query (two decodes, sign, URL)", "BuildWholeQuery", "Md5Only",
     "MD5 of the signed bytes", 0, GoalKind::Report, 0},
    {"9", "Page turn (+100 ms a request): 下一页 pressed to the 40 thumbnails cached and painted",
     "PageTurnToThumbnails", "PageTurnNetworkOnly", "item request, then curl --parallel of its 40 pictures", 0,
     GoalKind::Ratio, 1.2, nullptr, true},
    {"10",
     "A list request that waits: time from the request (下一页 pressed) to the UI thread's next processed event "
     "while the gateway holds the answer (1.5 s)",
     "ListWaitToNextEvent", "", "frame budget 16.7 ms", 16.7, GoalKind::Ratio, 1.0, nullptr, true},
    {"11", "A new list's 40 thumbnails (+100 ms a request) while the list before holds six stalled transfers",
     "PageAfterStalledList/100", "WorkerPage/100", "the same list with nothing stalled", 0, GoalKind::Ratio, 1.2,
     nullptr, true},
};

struct BenchResult {
    double ms = 0;    // real time per iteration
    double cpuMs = 0; // CPU time of the measuring thread per iteration
    QHash<QString, double> counters;
};

// "X/iterations:3/manual_time" and the like name the benchmark X.
QString baseName(QString name)
{
    static const QRegularExpression options(QStringLiteral("/(iterations:\\d+|manual_time|real_time|min_time:[0-9.]+|"
                                                           "repeats:\\d+|process_time)"));
    return name.remove(options);
}

double toMs(double value, const QString& unit)
{
    if (unit == u"ns")
        return value / 1e6;
    if (unit == u"us")
        return value / 1e3;
    if (unit == u"s")
        return value * 1e3;
    return value;
}

// name -> result: the median over repetitions where there are any, else the mean of the runs.
QHash<QString, BenchResult> readResults(const QString& folder)
{
    QHash<QString, BenchResult> medians;
    QHash<QString, QList<BenchResult>> runs;
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        QFile f(QDir(folder).filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QJsonArray benchmarks = QJsonDocument::fromJson(f.readAll()).object().value(u"benchmarks").toArray();
        for (const QJsonValue& v : benchmarks) {
            const QJsonObject b = v.toObject();
            if (b.contains(u"error_occurred") && b.value(u"error_occurred").toBool())
                continue;
            const QString name = baseName(b.value(u"run_name").toString(b.value(u"name").toString()));
            BenchResult r;
            r.ms = toMs(b.value(u"real_time").toDouble(), b.value(u"time_unit").toString());
            r.cpuMs = toMs(b.value(u"cpu_time").toDouble(), b.value(u"time_unit").toString());
            for (auto field = b.constBegin(); field != b.constEnd(); ++field)
                if (field->isDouble())
                    r.counters.insert(field.key(), field->toDouble());
            if (b.value(u"run_type").toString() == u"aggregate") {
                if (b.value(u"aggregate_name").toString() == u"median")
                    medians.insert(name, r);
            } else {
                runs[name].append(r);
            }
        }
    }
    QHash<QString, BenchResult> results = medians;
    for (auto it = runs.cbegin(); it != runs.cend(); ++it) {
        if (results.contains(it.key()) || it->isEmpty())
            continue;
        BenchResult mean;
        for (const BenchResult& r : *it) {
            mean.ms += r.ms / double(it->size());
            mean.cpuMs += r.cpuMs / double(it->size());
            for (auto c = r.counters.cbegin(); c != r.counters.cend(); ++c)
                mean.counters[c.key()] += c.value() / double(it->size());
        }
        results.insert(it.key(), mean);
    }
    return results;
}

QString time(double ms)
{
    if (ms < 1)
        return QString::number(ms * 1000, 'f', ms < 0.01 ? 2 : 1) + QStringLiteral(" µs");
    if (ms < 100)
        return QString::number(ms, 'f', 2) + QStringLiteral(" ms");
    return QString::number(ms, 'f', 0) + QStringLiteral(" ms");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString markdownPath;
    const qsizetype at = args.indexOf(QStringLiteral("--markdown"));
    if (at >= 0 && at + 1 < args.size()) {
        markdownPath = args[at + 1];
        args.remove(at, 2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_report RESULTS_DIR [--markdown FILE]\n");
        return 2;
    }
    const QHash<QString, BenchResult> results = readResults(args[0]);

    QStringList lines;
    lines << QStringLiteral("| # | What is measured | Ours | Baseline (same run) | Baseline | Ratio | Goal | Met |")
          << QStringLiteral("|---|---|---:|---:|---|---:|---|---|");
    bool missing = false;
    for (const ResultRow& row : resultRows) {
        const QString oursName = QString::fromLatin1(row.ours);
        const QString baseName = QString::fromLatin1(row.baseline);
        const bool haveOurs = results.contains(oursName);
        const bool haveBase = baseName.isEmpty() || results.contains(baseName);
        const BenchResult ours = results.value(oursName);
        const BenchResult base =
            baseName.isEmpty() ? BenchResult{row.constant, row.constant, {}} : results.value(baseName);
        const QString counter = QString::fromLatin1(row.counter);
        QString oursText = QStringLiteral("—"), baseText = QStringLiteral("—"), ratioText = QStringLiteral("—");
        QString goalText, met = QStringLiteral("no result");
        if (row.goal == GoalKind::Ratio)
            goalText = QStringLiteral("≤ %1×").arg(row.limit);
        else if (row.goal == GoalKind::Above)
            goalText = QStringLiteral("≤ %1 MiB above").arg(row.limit);
        else if (row.goal == GoalKind::AtMost)
            goalText = QStringLiteral("≤ %1").arg(row.limit);
        else
            goalText = QStringLiteral("report only");
        if (haveOurs && row.goal == GoalKind::AtMost) {
            const double o = ours.counters.value(counter, -1);
            oursText = QString::number(o, 'g', 3);
            baseText = QString::number(row.constant);
            met = o >= 0 && o <= row.limit ? QStringLiteral("yes") : QStringLiteral("**no**");
        } else if (haveOurs && haveBase) {
            const double o = row.counter ? ours.counters.value(counter) : row.wall ? ours.ms : ours.cpuMs;
            const double b = row.counter ? base.counters.value(counter) : row.wall ? base.ms : base.cpuMs;
            oursText = row.counter ? QString::number(o, 'f', 1) + QStringLiteral(" MiB") : time(o);
            baseText = row.counter ? QString::number(b, 'f', 1) + QStringLiteral(" MiB") : time(b);
            const double ratio = b > 0 ? o / b : 0;
            ratioText = QString::number(ratio, 'f', ratio < 10 ? 2 : 1) + QStringLiteral("×");
            if (row.goal == GoalKind::Above) {
                ratioText += QStringLiteral(" (+%1 MiB)").arg(QString::number(o - b, 'f', 1));
                met = o - b <= row.limit ? QStringLiteral("yes") : QStringLiteral("**no**");
            } else if (row.goal == GoalKind::Ratio) {
                met = ratio <= row.limit ? QStringLiteral("yes") : QStringLiteral("**no**");
            } else {
                met = QStringLiteral("—");
            }
        } else {
            missing = true;
        }
        lines << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                     .arg(QString::fromLatin1(row.number), QString::fromUtf8(row.what), oursText, baseText,
                          QString::fromUtf8(row.baselineWhat), ratioText, goalText, met);
    }
    const QByteArray table = (lines.join(u'\n') + u'\n').toUtf8();
    std::fputs(table.constData(), stdout);
    if (!markdownPath.isEmpty()) {
        QFile out(markdownPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(table) != table.size()) {
            std::fprintf(stderr, "bench_report: cannot write %s\n", qPrintable(markdownPath));
            return 1;
        }
    }
    return missing ? 1 : 0;
}
