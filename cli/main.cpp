#include "cli/clicommand.h"
#include "store/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <map>

// Told after the commands by "tessaly-cli help".
static const char kOutputNote[] =
    "\nWhat items, categories and favourites print (text, CSV or JSON) shows the terminal controls found in\n"
    "titles and names (ESC, BEL, DEL, U+0080 to U+009F) as escapes such as \\x1B and \\u009B, never as\n"
    "themselves. items --raw prints the platform's answer as it came, except that on a terminal its\n"
    "controls are shown the same way; items --raw-bytes prints it byte for byte, on a terminal too.\n"
    "A refusal of the platform ends items and categories with status 1 and its words on standard error.\n";

static std::map<QString, CliCommand>& commands()
{
    static std::map<QString, CliCommand> commands;
    return commands;
}

CliRegistrar::CliRegistrar(CliCommand command)
{
    const QString name = command.name;
    commands().emplace(name, std::move(command));
}

QString takeOption(QStringList& args, const QString& name, const QString& fallback)
{
    QString value = fallback;
    for (qsizetype i = 0; i < args.size();) {
        if (args[i] == name) {
            if (i + 1 >= args.size())
                throw TessalyError(QStringLiteral("option %1 needs a value").arg(name));
            value = args[i + 1];
            args.remove(i, 2);
        } else if (args[i].startsWith(name + u'=')) {
            value = args[i].mid(name.size() + 1);
            args.remove(i);
        } else {
            ++i;
        }
    }
    return value;
}

QStringList takeOptions(QStringList& args, const QString& name)
{
    QStringList values;
    for (qsizetype i = 0; i < args.size();) {
        if (args[i] == name) {
            if (i + 1 >= args.size())
                throw TessalyError(QStringLiteral("option %1 needs a value").arg(name));
            values << args[i + 1];
            args.remove(i, 2);
        } else if (args[i].startsWith(name + u'=')) {
            values << args[i].mid(name.size() + 1);
            args.remove(i);
        } else {
            ++i;
        }
    }
    return values;
}

bool takeFlag(QStringList& args, const QString& name)
{
    return args.removeAll(name) > 0;
}

void rejectUnknownOptions(const QStringList& args)
{
    for (const QString& a : args)
        if (a.startsWith(QStringLiteral("--")))
            throw TessalyError(QStringLiteral("unexpected argument %1").arg(a));
}

void writeRaw(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Qt's own notices (no desktop session, no runtime folder, font and platform remarks) concern the
// library, not the user of a command-line tool: they are dropped. The tool reports its own errors on
// standard error itself; only a failure that ends the process is passed on.
static void qtNoticeHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtCriticalMsg && type != QtFatalMsg)
        return;
    const QByteArray line = "tessaly-cli: " + message.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

int main(int argc, char** argv)
{
    qInstallMessageHandler(qtNoticeHandler); // before the application, which has notices of its own
    // Pictures are drawn with QPainter and measured with fonts: a GUI application without a screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    // Help asked for is the command's output; usage after a mistake goes with the error.
    const auto usage = [&](QTextStream& to) {
        to << "usage: tessaly-cli [--app-dir DIR] COMMAND ...\n";
        for (const auto& [name, cmd] : commands())
            to << "  " << cmd.usage << "\n";
        to.flush();
    };
    try {
        const QString appDir = takeOption(args, QStringLiteral("--app-dir"), QCoreApplication::applicationDirPath());
        if (args.isEmpty()) {
            usage(err);
            return 1;
        }
        if (args.first() == u"help" || args.first() == u"--help") {
            usage(out);
            out << kOutputNote;
            return 0;
        }
        const QString name = args.takeFirst();
        const auto it = commands().find(name);
        if (it == commands().end()) {
            err << "tessaly-cli: unknown command " << name << "\n";
            usage(err);
            return 1;
        }
        CliContext ctx{AppFolders::resolve(appDir), out, err};
        const int rc = it->second.run(args, ctx);
        out.flush();
        return rc;
    } catch (const TessalyError& e) {
        out.flush();
        err << e.message() << "\n";
        return 1;
    } catch (const std::exception& e) {
        out.flush();
        err << e.what() << "\n";
        return 1;
    }
}
