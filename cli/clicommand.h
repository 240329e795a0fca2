#pragma once
#include "store/appfolders.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

// Shared plumbing of tessaly-cli. Every command lives in its own file and registers itself.
struct CliContext {
    // The client's app folder (--app-dir, default the executable's folder), its halves found as the
    // client finds them: an installed package's tools read the user's favourites and settings.
    AppFolders folders;
    QTextStream& out;
    QTextStream& err;
};

struct CliCommand {
    QString name;
    QString usage; // one line, shown by "tessaly-cli help"
    std::function<int(QStringList args, CliContext& ctx)> run;
};

struct CliRegistrar {
    explicit CliRegistrar(CliCommand command);
};

// Removes "--name VALUE" (or "--name=VALUE") from args and returns VALUE; fallback when absent.
// Throws TessalyError when the option is given without a value.
QString takeOption(QStringList& args, const QString& name, const QString& fallback = {});
// Removes every occurrence of "--name VALUE" and returns the values in order.
QStringList takeOptions(QStringList& args, const QString& name);
// Removes "--name" and says whether it was there.
bool takeFlag(QStringList& args, const QString& name);
// Throws TessalyError("unexpected argument ...") when anything starting with "--" is left.
void rejectUnknownOptions(const QStringList& args);
// Writes bytes unchanged to standard output.
void writeRaw(const QByteArray& bytes);
