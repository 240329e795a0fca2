/*
 * Turns the command line into GatewayOptions, starts a Gateway with them and keeps the process
 * alive until it is told to stop. Each option is checked before the gateway is built, and the
 * first bad value ends the run with code 2; a failed listen() ends it with 1. Once listen() has
 * succeeded, one extra thread waits for SIGINT or SIGTERM and calls shutdown(), while the main
 * thread stays in serve(). The two lines on standard output, token first and address second, tell
 * a calling script that requests are accepted.
 */
#include "gateway/gateway.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports the sanitizer through __has_feature and GCC through __SANITIZE_THREAD__; this
// macro lets the test below treat both alike. The inner #if stands on its own line because a
// compiler without __has_feature could not parse the call.
#define TESSALY_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(TESSALY_THREAD_SANITIZER)
// The pictures are drawn with Qt's raster engine, which splits large fills over Qt's own thread pool
// and waits for the pieces on its own semaphores. Qt is not instrumented, so ThreadSanitizer sees
// neither side of that hand-over and reports the pool threads' writes and the drawing thread's free
// of the same memory as races. Memory accesses made from inside uninstrumented libraries are left
// out; the gateway's own code stays checked. TSAN_OPTIONS adds to this.
extern "C" const char* __tsan_default_options()
{
    // The sanitizer runtime finds this function by its C name and calls it while starting up,
    // before main(), so it returns a constant and depends on nothing that has to be initialised.
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace {

// Printed by --help. The help texts of --fault and --api say "see above" and rely on this text
// coming ahead of the option list. It holds Chinese characters, which is why main() decodes it
// with fromUtf8(). A change to the fault syntax, the limits or the addresses has to be repeated
// here by hand.
const char* const Description = R"(A local stand-in for the marketplace's open platform, bound to 127.0.0.1.

It serves a fixed demo catalogue (over HTTPS with --tls-cert and --tls-key, plain HTTP otherwise), checks every REST call as the platform does and
answers in the platform's XML. It prints "listening on 127.0.0.1:PORT" once it
accepts requests and serves until SIGTERM or SIGINT.

The dialect (--api) is "classic" (the default) or "tbk":
  classic  methods taobao.itemcats.get and taobao.taobaoke.items.get, signed with MD5
           of the secret and the sorted name/value pairs
  tbk      methods taobao.tbk.dg.material.optional.upgrade, taobao.tbk.item.info.upgrade.get
           (item_id: up to 20 ids) and taobao.itemcats.get,
           signed as sign_method says (md5, hmac or hmac-sha256); answers in XML or,
           with format=json, JSON; items carry open ids, nested objects
           (item_basic_info, price_promotion_info with its promotion path, publish_info)
           and protocol-relative links (//HOST/pic/..., //HOST/click/OPEN_ID,
           //HOST/coupon/OPEN_ID); sorts and filters (sort, has_coupon, is_tmall,
           start_price, end_price) over the catalogue; a search that finds nothing is
           code 15 (sub_code 50001, sub_msg 无结果), --rate-limit answers code 7 and
           --deny METHOD code 11; taobao.tbk.tpwd.create makes a share password
           (data/password_simple, data/model) for the gateway's own /click/ and
           /coupon/ links, and refuses any other url (code 41)

Addresses (HOST is the request's Host header):
  GET /router/rest?...          the REST router, in the dialect --api names
  GET /pic/NUM_IID.jpg_b.jpg    an item's picture (JPEG); /pic/NUM_IID.jpg and
                                /pic/NUM_IID.jpg_310x310.jpg too
  GET /click/NUM_IID            an item's page (the click_url); /click/OPEN_ID with --api tbk
  GET /coupon/OPEN_ID           an item's coupon page (--api tbk)
  GET /shop/NICK                a seller's page (the shop_click_url; NICK percent-encoded UTF-8)
  GET /channel/NAME             a channel page
  GET /similar?q=KEYWORD        similar items; KEYWORD percent-encoded in GBK
  GET /help/news.asp?/1316.html the help page (/1308.html: the selections page)
  GET /cashback/                the cash-back tool's page
  GET /games/3366/              the games' pages (also /games/4399/ and /games/7k7k/)

Faults (--fault KIND[=MS]:PATHPREFIX[:COUNT[:AFTER]], repeatable): a fault hits
requests whose decoded path starts with PATHPREFIX, after letting AFTER of them
through, COUNT times (0 or absent: every time). KIND is one of
  latency=MS        answer MS milliseconds late (adds to --latency-ms)
  hang              accept and never answer; held until the client disconnects
  reset             close the connection without an answer (TCP reset)
  truncate          declare the full Content-Length, send half the body, close
  500               answer HTTP 500
  notjpeg           answer a picture with PNG bytes labelled image/jpeg
  oversize          send 64 MiB with Content-Length declared
  oversize-chunked  send 64 MiB chunked, without a length
  redirect          answer 302 to the same address
  plain-redirect    answer 302 to the same address over http:// (a downgrade)
  ban[=SECONDS]     answer a REST call with the platform's flow control (code 7,
                    "App Call Limited"); with SECONDS (any number of digits) its
                    sub_msg says "This ban will last for SECONDS more seconds",
                    without them it has no sub_msg (the control endpoint takes
                    SECONDS as ms=)
Examples: --fault hang:/router/rest:1   --fault latency=500:/pic/   --fault reset:/pic/:1:3
          --fault ban=999999999:/router/rest:1

Control endpoint (not subject to faults or latency): at start the gateway prints
"control token TOKEN", a fresh random token, before its "listening on" line; the
endpoint answers 403 to every request without the header "X-Control-Token: TOKEN".
POST with an empty body, e.g. curl -H "X-Control-Token: $TOKEN" -d '' ...:
  POST /_control/fault?kind=K&path=P[&count=N][&after=N][&ms=N]   add a fault; answers {"id":N}
  POST /_control/fault?kind=answer&file=F&path=P[&count=N][&after=N]
                            the requests hit are checked and logged as always, and
                            answered with the bytes of the file F (200, text/xml)
  POST /_control/clear                                           remove every fault
  GET  /_control/stats      {"requests","active","connections","paths","faults"}
  GET  /_control/share-password?password=P   the link a share password stands for: {"url"}
  POST /_control/price?item=ID&price=YUAN  today's dialect: the item costs YUAN, its promotions ended
  POST /_control/withdraw?item=ID           today's dialect: the item is no longer listed

Limits: a request's head (request line and header lines) must arrive within 5 s of
its first byte and hold at most 100 header lines and 64 KiB (else 408 or 431, and
the connection is closed); a connection may wait 5 s for its next request. While
new connections wait for a worker, the connections that have waited longest for a
request of theirs are closed to make room.

The log (--log FILE, appended, one JSON object a line, flushed per line) holds for
every request: n, time, method, path, params (decoded), raw_query, remote,
status (0 for hang and reset), error_code, signature_ok (true/false/null), fault.)";

// Accepts text only when the whole of it is a number from min to max, both included: with 0 and
// 65535, "65535" passes while "65536", "80x" and an empty text fail. On failure out keeps its
// former value.
bool toInt(const QString& text, int min, int max, int& out)
{
    // toInt() returns 0 for text it cannot read, and 0 is a valid value for the port, the latency
    // and the rate limit, so only this flag tells the two apart.
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    out = v;
    return true;
}

// Returns the exit code so that main() can report and leave in one statement. Code 2 means a wrong
// command line, as opposed to 1 for a gateway that could not listen. The message goes to standard
// error and leaves standard output to the lines a script reads.
int usage(const QString& message)
{
    std::fprintf(stderr, "tessaly-gateway: %s\nTry 'tessaly-gateway --help'.\n", qPrintable(message));
    return 2;
}

} // namespace

// The order of the steps matters: signals are blocked before a thread can start, options are
// complete before the gateway takes them, and the gateway listens before the stopper thread exists
// and the address is printed.
int main(int argc, char** argv)
{
    // The stop signals are taken by one thread with sigwait; every other thread has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the signal mask of the thread that creates them, so this has to come before
    // Qt, the gateway or the stopper can start one. A thread with these signals unblocked could
    // receive SIGTERM, and its default action would end the process without a shutdown().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection whose peer has gone raises SIGPIPE, which ends the process by
    // default. Ignored, it leaves the write to fail with an error that concerns one connection
    // only.
    std::signal(SIGPIPE, SIG_IGN);

    // Qt needs the application object for arguments() further down. Its event loop is not started
    // here; the main thread blocks in serve() instead.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaly-gateway"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    parser.addHelpOption();
    // A default is text like the user's own input and goes through the same toInt() check below,
    // so a new default has to lie within that option's range.
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1; 0 (the default) picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    // Repeatable options have no default here and are read with values(), which gives an empty
    // list when the option is absent.
    const QCommandLineOption appOption(
        QStringLiteral("app"),
        QStringLiteral("An application the platform knows (repeatable). There are none built in."),
        QStringLiteral("KEY:SECRET"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Append a JSON line per request to FILE."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption latencyOption(QStringLiteral("latency-ms"),
                                           QStringLiteral("Delay every answer by N milliseconds."), QStringLiteral("N"),
                                           QStringLiteral("0"));
    const QCommandLineOption rateOption(
        QStringLiteral("rate-limit"),
        QStringLiteral("REST calls a second per application before code 7; 0 (the default) is no limit."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption faultOption(QStringLiteral("fault"),
                                         QStringLiteral("A fault on request (repeatable), see above."),
                                         QStringLiteral("KIND[=MS]:PATHPREFIX[:COUNT[:AFTER]]"));
    const QCommandLineOption certOption(
        QStringLiteral("tls-cert"), QStringLiteral("Serve HTTPS with this certificate chain (PEM); needs --tls-key."),
        QStringLiteral("FILE"));
    const QCommandLineOption keyOption(QStringLiteral("tls-key"),
                                       QStringLiteral("The private key (PEM, unencrypted) of --tls-cert."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption apiOption(QStringLiteral("api"),
                                       QStringLiteral("The platform dialect: classic (the default) or tbk, see above."),
                                       QStringLiteral("DIALECT"), QStringLiteral("classic"));
    const QCommandLineOption denyOption(
        QStringLiteral("deny"),
        QStringLiteral("With --api tbk: a method the applications have no permission for (repeatable); code 11."),
        QStringLiteral("METHOD"));
    parser.addOptions({portOption, appOption, logOption, latencyOption, rateOption, faultOption, certOption, keyOption,
                       apiOption, denyOption});
    // parse() only reports what it found, whereas process() would print and exit by itself. That
    // keeps the message prefix and exit code 2 in usage(), and it is why --help has to be handled
    // by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    // Reached only when parsing succeeded, so an unknown option beside --help is reported as an
    // error instead of showing the help.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    // The gateway takes options only. A stray word such as 8080 without --port in front of it is
    // refused rather than ignored.
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    GatewayOptions options;
    // 0 is let through and means that a free port is picked; the number in use is asked from the
    // gateway after listen().
    if (!toInt(parser.value(portOption), 0, 65535, options.port))
        return usage(QStringLiteral("--port takes a number from 0 to 65535"));
    if (!toInt(parser.value(latencyOption), 0, 600000, options.latencyMs))
        return usage(QStringLiteral("--latency-ms takes a number of milliseconds from 0 to 600000"));
    if (!toInt(parser.value(rateOption), 0, 1000000, options.rateLimit))
        return usage(QStringLiteral("--rate-limit takes a number of calls a second, 0 for no limit"));
    // Inside this loop app is the text of one option and hides the QCoreApplication of the same
    // name.
    for (const QString& app : parser.values(appOption)) {
        // The split is at the first colon, so a secret may contain colons: "12:ab:cd" gives the
        // key "12" and the secret "ab:cd".
        const qsizetype colon = app.indexOf(QLatin1Char(':'));
        // Refuses a text without a colon (-1) and one with an empty key (0). An empty secret, as
        // in "12:", is accepted.
        if (colon <= 0)
            return usage(QStringLiteral("--app takes KEY:SECRET, got \"%1\"").arg(app));
        options.apps.insert(app.left(colon).toUtf8(), app.mid(colon + 1).toUtf8());
    }
    // The faults are appended in the order they were given. One that cannot be parsed stops the
    // start, with the message that parse() left in error.
    for (const QString& text : parser.values(faultOption)) {
        QString error;
        const auto fault = FaultTable::parse(text, &error);
        if (!fault)
            return usage(error);
        options.faults.push_back(*fault);
    }
    // The name is compared exactly, so "TBK" is refused. The classic choice assigns nothing and
    // relies on the value GatewayOptions starts with.
    const QString api = parser.value(apiOption);
    if (api == QLatin1String("tbk"))
        options.api = ApiDialect::Tbk;
    else if (api != QLatin1String("classic"))
        return usage(QStringLiteral("--api takes classic or tbk, got \"%1\"").arg(api));
    // The names are not compared with the known methods here, so a misspelt one is taken without a
    // message.
    for (const QString& method : parser.values(denyOption))
        options.deniedMethods.append(method.toUtf8());
    options.logPath = parser.value(logOption);
    options.tlsCertFile = parser.value(certOption);
    options.tlsKeyFile = parser.value(keyOption);
    // The two sides differ exactly when one file is given without the other. Neither means plain
    // HTTP, both mean HTTPS.
    if (options.tlsCertFile.isEmpty() != options.tlsKeyFile.isEmpty())
        return usage(QStringLiteral("--tls-cert and --tls-key go together"));
    // A warning and not an error: the run goes on, although checkCaller() finds no key in an empty
    // table.
    if (options.apps.isEmpty())
        std::fprintf(stderr, "tessaly-gateway: no --app given; every REST call will be refused (code 29)\n");

    // The options are moved into the gateway, so they must not be read after this line.
    Gateway gateway(std::move(options));
    QString error;
    // Returning early is possible here because the stopper does not exist yet; leaving main() with
    // a joinable std::thread would call std::terminate().
    if (!gateway.listen(&error)) {
        std::fprintf(stderr, "tessaly-gateway: %s\n", qPrintable(error));
        return 1;
    }

    // The thread uses stopSignals and gateway by reference. Both live in main(), and the join at
    // the end keeps them alive until the thread is done.
    std::thread stopper([&] {
        int signal = 0;
        // sigwait() needs the signals blocked in the calling thread, which this one inherited. It
        // returns in ordinary thread context, so shutdown() is free to do things a signal handler
        // may not, such as taking locks.
        sigwait(&stopSignals, &signal);
        // When serve() ended for another reason and the stopper is woken by the signal sent below,
        // this is a further call, so shutdown() has to bear being called more than once.
        gateway.shutdown();
    });
    // The token first: whoever waits for the listening line has it by then.
    std::printf("control token %s\n", gateway.controlToken().constData());
    // port() is asked after listen(), since with --port 0 the number is not known earlier.
    std::printf("listening on 127.0.0.1:%d\n", gateway.port());
    // Standard output is fully buffered when it is a pipe. Without the flush a script waiting for
    // these lines would not get them, as the main thread now stays in serve().
    std::fflush(stdout);
    gateway.serve();
    // serve() only ends through shutdown(); wake the stopper in case it did not come from a signal.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // The thread's handle stays valid until it is joined, so the signal above may be sent even if
    // the stopper has already returned.
    stopper.join();
    return 0;
}
