// tessaly-cli sign: the signature and the request address of a parameter list, as the client makes them.
#include "api/requestsigner.h"
#include "cli/clicommand.h"
#include "cli/clistore.h"
#include "cli/clitext.h"
#include "store/errors.h"

#include <algorithm>

using namespace tessaly_cli;

namespace {

// args is a copy of its own because takeOption removes each option from it; what is left, in its
// given order, becomes the list of elements.
int runSign(QStringList args, CliContext& ctx)
{
    const auto given = [&](const QString& name) {
        return std::any_of(args.cbegin(), args.cend(),
                           [&](const QString& a) { return a == name || a.startsWith(name + u'='); });
    };
    // Asked before takeOption removes the option, because the returned text alone can't tell an
    // empty secret from an absent one: "--secret=" signs with an empty secret instead of the
    // stored one.
    const bool hasSecret = given(QStringLiteral("--secret"));
    const QString secret = takeOption(args, QStringLiteral("--secret"));
    QString gateway = takeOption(args, QStringLiteral("--gateway"));
    // Elements begin with "&": only options we know are taken out, the rest are elements.
    if (args.isEmpty())
        throw TessalyError(QStringLiteral("give the parameter elements, e.g. app_key=1 '&format=xml' '&sign='"));

    QList<QByteArray> params;
    for (const QString& a : std::as_const(args))
        params << a.toUtf8();

    QByteArray plainSecret;
    QString origin;
    if (!gateway.isEmpty())
        origin = parseGatewayAddress(gateway).origin();
    // With --secret the store is never opened, and the settings are read only when --gateway gave
    // no origin.
    if (hasSecret) {
        plainSecret = secret.toUtf8();
        if (origin.isEmpty())
            origin = SiteSettings::load(ctx.folders.settingsFolder()).gatewayOrigin();
    } else {
        CliStore s(ctx.folders);
        plainSecret = s.settings->decodeStoredBytes(s.settings->storedAppSecret());
        if (origin.isEmpty())
            origin = s.site.gatewayOrigin();
    }
    // The signature is made while the sign element is still empty, so the loop below must come
    // after it. An element such as "&sign=abc" matches neither form and stays as typed.
    const QByteArray signature = RequestSigner::signWithSecret(params, plainSecret);
    for (QByteArray& p : params)
        if (p == "&sign=" || p == "sign=")
            p += signature;
    ctx.out << QString::fromLatin1(signature) << "\n";
    ctx.out << QString::fromUtf8(RequestSigner::buildUrl(origin.toUtf8() + "/router/rest?", params)) << "\n";
    return 0;
}

const CliRegistrar sign({QStringLiteral("sign"),
                         QStringLiteral("sign [--secret S] [--gateway [https://]HOST:PORT] ELEMENT..."), runSign});

} // namespace
