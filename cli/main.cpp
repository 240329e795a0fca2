#include "cli/ucli.h"
#include "store/uerrors.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <map>

static std::map<QString, TCliCommand>& Commands()
{
    static std::map<QString, TCliCommand> commands;
    return commands;
}

TCliRegistrar::TCliRegistrar(TCliCommand command)
{
    const QString name = command.Name;
    Commands().emplace(name, std::move(command));
}

QString TakeOption(QStringList& args, const QString& name, const QString& fallback)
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

QStringList TakeOptions(QStringList& args, const QString& name)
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

bool TakeFlag(QStringList& args, const QString& name)
{
    return args.removeAll(name) > 0;
}

void RejectUnknownOptions(const QStringList& args)
{
    for (const QString& a : args)
        if (a.startsWith(QStringLiteral("--")))
            throw TessalyError(QStringLiteral("unexpected argument %1").arg(a));
}

void WriteRaw(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int main(int argc, char** argv)
{
    // Pictures are drawn with QPainter and measured with fonts: a GUI application without a screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    const auto usage = [&] {
        err << "usage: tessaly-cli [--app-dir DIR] COMMAND ...\n";
        for (const auto& [name, cmd] : Commands())
            err << "  " << cmd.Usage << "\n";
    };
    try {
        QString appDir = TakeOption(args, QStringLiteral("--app-dir"), QCoreApplication::applicationDirPath());
        appDir = QDir(appDir).absolutePath();
        if (!appDir.endsWith(u'/'))
            appDir += u'/';
        if (args.isEmpty() || args.first() == u"help" || args.first() == u"--help") {
            usage();
            return args.isEmpty() ? 1 : 0;
        }
        const QString name = args.takeFirst();
        const auto it = Commands().find(name);
        if (it == Commands().end()) {
            err << "tessaly-cli: unknown command " << name << "\n";
            usage();
            return 1;
        }
        TCliContext ctx{appDir, out, err};
        const int rc = it->second.Run(args, ctx);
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
