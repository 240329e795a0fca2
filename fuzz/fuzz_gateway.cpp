// The local platform's request handling without a socket: a raw query string split and decoded as
// the gateway does, then answered twice: as sent, and signed with the app's secret and timed to its
// own timestamp, so that the checks behind the signature and both methods are reached as well.
#include "fuzz/fuzzcommon.h"
#include "gateway/democatalogue.h"
#include "gateway/restplatform.h"
#include "gateway/signature.h"

#include <QTimeZone>
#include <cstring>
#include <pugixml.hpp>

namespace {

const QByteArray kAppKey = "12000001";
const QByteArray kSecret = "s3cr3t";
const QDateTime kNow(QDate(2010, 5, 1), QTime(12, 0), QTimeZone(8 * 3600));
RestPlatform* sharedPlatform = nullptr;

// Every answer is a document the client can read: an error document exactly when there is an error code.
void checkAnswer(const RestAnswer& answer)
{
    pugi::xml_document doc;
    FUZZ_CHECK(doc.load_buffer(answer.body.constData(), static_cast<size_t>(answer.body.size())));
    const bool error = std::strcmp(doc.document_element().name(), "error_response") == 0;
    FUZZ_CHECK(error == (answer.errorCode != 0));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzInitQt(argc, argv);
    static const DemoCatalogue catalogue(20100501, 3000); // smaller than the demo's, same shapes
    static RestPlatform platform(catalogue, {{kAppKey, kSecret}}, 0);
    sharedPlatform = &platform;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QList<QueryParam> params = parseQuery(fuzzBytes(data, size));
    checkAnswer(sharedPlatform->handle(params, "http://127.0.0.1:9", kNow));

    QList<QueryParam> signedParams = params;
    QDateTime now = kNow;
    const QByteArray sign = platformSignature(params, kSecret);
    for (QueryParam& p : signedParams) {
        if (p.name == "sign")
            p.value = sign;
        if (p.name == "timestamp") {
            const QDateTime sent =
                QDateTime::fromString(QString::fromLatin1(p.value), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (sent.isValid())
                now = QDateTime(sent.date(), sent.time(), QTimeZone(8 * 3600));
        }
    }
    checkAnswer(sharedPlatform->handle(signedParams, "http://127.0.0.1:9", now));
    return 0;
}
