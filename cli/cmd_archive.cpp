#include "cli/clicommand.h"
#include "cli/clitext.h"
#include "skin/zipfile.h"
#include "store/errors.h"
#include "store/sitesettings.h"

#include <QFileInfo>

using namespace tessaly_cli;

namespace {

int run(QStringList args, CliContext& ctx)
{
    if (args.isEmpty())
        throw TessalyError(QStringLiteral("archive needs list or cat"));
    const QString action = args.takeFirst();
    const bool passwordGiven = hasOption(args, QStringLiteral("--password"));
    const QString password = takeOption(args, QStringLiteral("--password"));
    rejectUnknownOptions(args);
    if (action == u"list") {
        if (args.size() != 1)
            throw TessalyError(QStringLiteral("archive list takes the archive's path"));
        // Names are not encrypted: listing needs no password.
        const ZipFile zip(args[0], QByteArray());
        // A name is the archive's text: its terminal controls are shown, not obeyed.
        for (const QString& name : zip.entryNames())
            ctx.out << shownText(name) << "\n";
        return 0;
    }
    if (action == u"cat") {
        if (args.size() != 2)
            throw TessalyError(QStringLiteral("archive cat takes the archive's path and an entry name"));
        // A password given here is text like site.ini's and reaches the archive in the same code page:
        // the app folder's when it has its settings, the usual one otherwise.
        const bool haveSite = !passwordGiven || QFileInfo::exists(ctx.folders.siteSettingsPath());
        SiteSettings site = haveSite ? SiteSettings::load(ctx.folders.settingsFolder()) : SiteSettings();
        if (passwordGiven)
            site.archivePassword = password;
        ZipFile zip(args[0], site.archivePasswordBytes());
        QByteArray bytes;
        if (!zip.extractBytes(args[1], bytes)) {
            if (!zip.entryNames().contains(args[1]))
                throw TessalyError(QStringLiteral("No entry %1 in %2").arg(args[1], args[0]));
            throw TessalyError(
                QStringLiteral("Cannot read %1 from %2: wrong password or damaged data").arg(args[1], args[0]));
        }
        ctx.out.flush();
        writeRaw(bytes);
        return 0;
    }
    throw TessalyError(QStringLiteral("archive needs list or cat, not %1").arg(action));
}

const CliRegistrar registrar({QStringLiteral("archive"),
                              QStringLiteral("archive list ARCHIVE | cat ARCHIVE NAME  [--password P]"
                                             "  (default: the app folder's archive password)"),
                              run});

} // namespace
