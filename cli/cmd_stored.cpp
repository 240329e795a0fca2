#include "cli/clicommand.h"
#include "cli/clitext.h"
#include "store/storedvaluecipher.h"
#include "store/errors.h"
#include "store/sitesettings.h"

#include <QStringConverter>

using namespace tessaly_cli;

namespace {

// The key and code page: --key (and --code-page, GBK by default) or the app folder's site.ini.
SiteSettings KeyAndCodePage(QStringList& args, const CliContext& ctx)
{
    const QString keyHex = TakeOption(args, QStringLiteral("--key"));
    const QString codePage = TakeOption(args, QStringLiteral("--code-page"));
    SiteSettings site;
    if (keyHex.isEmpty()) {
        site = SiteSettings::Load(ctx.AppDir);
    } else {
        site.CipherKey = ParseKeyHex(keyHex);
    }
    if (!codePage.isEmpty()) {
        if (!QStringEncoder(codePage.toLatin1().constData()).isValid())
            throw TessalyError(QStringLiteral("unknown code page %1").arg(codePage));
        site.CodePage = codePage;
    }
    return site;
}

int Run(QStringList args, CliContext& ctx)
{
    if (args.isEmpty())
        throw TessalyError(QStringLiteral("stored needs encode or decode"));
    const QString action = args.takeFirst();
    if (action == u"encode") {
        const SiteSettings site = KeyAndCodePage(args, ctx);
        RejectUnknownOptions(args);
        if (args.size() != 1)
            throw TessalyError(QStringLiteral("stored encode takes one text"));
        const QByteArray plain = ToCodePageExact(site, args.first(), QStringLiteral("the text"));
        ctx.Out << QString::fromLatin1(tessaly::EncodeStoredBytes(plain, site.CipherKey)) << "\n";
        return 0;
    }
    if (action == u"decode") {
        const bool hex = TakeFlag(args, QStringLiteral("--hex"));
        const SiteSettings site = KeyAndCodePage(args, ctx);
        RejectUnknownOptions(args);
        if (args.size() != 1)
            throw TessalyError(QStringLiteral("stored decode takes one stored value"));
        // Stored values are ASCII; anything else reaches the decoder as it is and fails there.
        const QByteArray plain = tessaly::DecodeStoredBytes(args.first().toUtf8(), site.CipherKey);
        ctx.Out << (hex ? QString::fromLatin1(plain.toHex()) : site.FromCodePage(plain)) << "\n";
        return 0;
    }
    throw TessalyError(QStringLiteral("stored needs encode or decode, not %1").arg(action));
}

const CliRegistrar registrar({QStringLiteral("stored"),
                               QStringLiteral("stored encode TEXT | decode STORED [--hex]  [--key HEX] [--code-page CP]"
                                              "  (default: the app folder's key and code page)"),
                               Run});

} // namespace
