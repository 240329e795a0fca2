/*
 * Adds a command that turns one text into its stored form or back and prints the result on a line.
 * Run takes the action word first, then the options, and what remains must be exactly one value.
 * Encoding goes from text to code page bytes to the cipher, and decoding goes the other way. Bad
 * usage is reported by throwing TessalyError.
 */
#include "cli/ucli.h"
#include "cli/uclitext.h"
#include "store/ucipher.h"
#include "store/uerrors.h"
#include "store/usitesettings.h"

#include <QStringConverter>

using namespace tessaly_cli;

namespace {

// The key and code page: --key (and --code-page, GBK by default) or the app folder's site.ini.
TSiteSettings KeyAndCodePage(QStringList& args, const TCliContext& ctx)
{
    // Both options are taken out of args, because Run afterwards refuses leftover options and
    // counts the rest.
    const QString keyHex = TakeOption(args, QStringLiteral("--key"));
    const QString codePage = TakeOption(args, QStringLiteral("--code-page"));
    TSiteSettings site;
    // With --key the app folder's settings are not loaded at all, so the code page stays at its
    // default unless given.
    if (keyHex.isEmpty()) {
        site = TSiteSettings::Load(ctx.AppDir);
    } else {
        site.CipherKey = ParseKeyHex(keyHex);
    }
    if (!codePage.isEmpty()) {
        // Refuses an unknown name before any text is converted with it.
        if (!QStringEncoder(codePage.toLatin1().constData()).isValid())
            throw TessalyError(QStringLiteral("unknown code page %1").arg(codePage));
        site.CodePage = codePage;
    }
    return site;
}

int Run(QStringList args, TCliContext& ctx)
{
    if (args.isEmpty())
        throw TessalyError(QStringLiteral("stored needs encode or decode"));
    const QString action = args.takeFirst();
    if (action == u"encode") {
        const TSiteSettings site = KeyAndCodePage(args, ctx);
        RejectUnknownOptions(args);
        if (args.size() != 1)
            throw TessalyError(QStringLiteral("stored encode takes one text"));
        const QByteArray plain = ToCodePageExact(site, args.first(), QStringLiteral("the text"));
        ctx.Out << QString::fromLatin1(tessaly::EncodeStoredBytes(plain, site.CipherKey)) << "\n";
        return 0;
    }
    if (action == u"decode") {
        // Taken before RejectUnknownOptions, which would otherwise meet it.
        const bool hex = TakeFlag(args, QStringLiteral("--hex"));
        const TSiteSettings site = KeyAndCodePage(args, ctx);
        RejectUnknownOptions(args);
        if (args.size() != 1)
            throw TessalyError(QStringLiteral("stored decode takes one stored value"));
        // Stored values are ASCII; anything else reaches the decoder as it is and fails there.
        const QByteArray plain = tessaly::DecodeStoredBytes(args.first().toUtf8(), site.CipherKey);
        // --hex prints the decoded bytes without passing them through the code page.
        ctx.Out << (hex ? QString::fromLatin1(plain.toHex()) : site.FromCodePage(plain)) << "\n";
        return 0;
    }
    throw TessalyError(QStringLiteral("stored needs encode or decode, not %1").arg(action));
}

const TCliRegistrar registrar({QStringLiteral("stored"),
                               QStringLiteral("stored encode TEXT | decode STORED [--hex]  [--key HEX] [--code-page CP]"
                                              "  (default: the app folder's key and code page)"),
                               Run});

} // namespace
