/*
 * Turns text into its stored form and back, with the first argument choosing the direction. Both
 * directions get the key and code page from one helper, which also removes those options from the
 * argument list, so only then can the remaining arguments be checked and counted. Encoding goes
 * from text to code page bytes to the stored value; decoding runs the other way. Wrong usage ends
 * in a TessalyError.
 */
#include "cli/clicommand.h"
#include "cli/clitext.h"
#include "store/errors.h"
#include "store/sitesettings.h"
#include "store/storedvaluecipher.h"

#include <QStringConverter>

using namespace tessaly_cli;

namespace {

// The key and code page: --key (and --code-page, GBK by default) or the app folder's site.ini.
SiteSettings keyAndCodePage(QStringList& args, const CliContext& ctx)
{
    const QString keyHex = takeOption(args, QStringLiteral("--key"));
    const QString codePage = takeOption(args, QStringLiteral("--code-page"));
    SiteSettings site;
    // An empty --key counts as none. With a key given, the settings folder is not read, so the
    // code page keeps its default.
    if (keyHex.isEmpty()) {
        site = SiteSettings::load(ctx.folders.settingsFolder());
    } else {
        site.cipherKey = parseKeyHex(keyHex);
    }
    // Applies to both branches, so --code-page also overrides a loaded one. The name is tried here
    // to refuse an unknown one before any conversion.
    if (!codePage.isEmpty()) {
        if (!QStringEncoder(codePage.toLatin1().constData()).isValid())
            throw TessalyError(QStringLiteral("unknown code page %1").arg(codePage));
        site.codePage = codePage;
    }
    return site;
}

int run(QStringList args, CliContext& ctx)
{
    if (args.isEmpty())
        throw TessalyError(QStringLiteral("stored needs encode or decode"));
    const QString action = args.takeFirst();
    if (action == u"encode") {
        const SiteSettings site = keyAndCodePage(args, ctx);
        rejectUnknownOptions(args);
        if (args.size() != 1)
            throw TessalyError(QStringLiteral("stored encode takes one text"));
        const QByteArray plain = toCodePageExact(site, args.first(), QStringLiteral("the text"));
        ctx.out << QString::fromLatin1(tessaly::encodeStoredBytes(plain, site.cipherKey)) << "\n";
        return 0;
    }
    if (action == u"decode") {
        const bool hex = takeFlag(args, QStringLiteral("--hex"));
        const SiteSettings site = keyAndCodePage(args, ctx);
        rejectUnknownOptions(args);
        if (args.size() != 1)
            throw TessalyError(QStringLiteral("stored decode takes one stored value"));
        // Stored values are ASCII; anything else reaches the decoder as it is and fails there.
        const QByteArray plain = tessaly::decodeStoredBytes(args.first().toUtf8(), site.cipherKey);
        // With --hex the bytes are shown before any code page conversion, so values that aren't
        // text can be read too.
        ctx.out << (hex ? QString::fromLatin1(plain.toHex()) : site.fromCodePage(plain)) << "\n";
        return 0;
    }
    throw TessalyError(QStringLiteral("stored needs encode or decode, not %1").arg(action));
}

const CliRegistrar registrar({QStringLiteral("stored"),
                              QStringLiteral("stored encode TEXT | decode STORED [--hex]  [--key HEX] [--code-page CP]"
                                             "  (default: the app folder's key and code page)"),
                              run});

} // namespace
