#include "api/dialectcommon.h"

#include "api/xmltext.h"
#include "store/numbers.h"

#include <QRegularExpression>

#include <cmath>
#include <pugixml.hpp>
#include <string_view>

double cashBackOf(double commission)
{
    const double quotient = commission / 3.57;
    // The default rounding mode sends ties to even. A commission near the largest double overflows on
    // the way; it has no cash-back to show.
    return finiteOrZero(std::nearbyint(quotient / 0.01) * 0.01);
}

QString cleanTitle(QString title)
{
    // Most titles hold no markup at all; their searches are skipped.
    if (title.contains(u'<')) {
        title.remove(QStringLiteral("<span class=H>"));
        title.remove(QStringLiteral("</span>"));
    }
    if (title.contains(u'&'))
        title.remove(QStringLiteral("&amp;"));
    return title;
}

std::optional<PlatformRefusal> readErrorResponse(const pugi::xml_document& doc)
{
    const pugi::xml_node root = doc.document_element();
    if (std::string_view(root.name()) != "error_response")
        return std::nullopt;
    PlatformRefusal refusal;
    refusal.code = elementText(root.child("code"));
    refusal.message = elementText(root.child("msg"));
    refusal.subCode = elementText(root.child("sub_code"));
    refusal.subMessage = elementText(root.child("sub_msg"));
    if (refusal.code.trimmed() == u"7") {
        // The platform's flow control ("App Call Limited"), whatever its sub_code says of the limit
        // that was hit (accesscontrol.limited-by-app-access-count, ...-by-api-access-count, ...). Its
        // sub_msg, where it has one, says how long: "This ban will last for 12 more seconds".
        refusal.kind = PlatformRefusal::Kind::FlowControl;
        refusal.waitSeconds = flowControlWait(refusal.subMessage);
    }
    return refusal;
}

qint64 flowControlWait(const QString& subMessage)
{
    static const QRegularExpression wait(QStringLiteral("(\\d+) more seconds?"));
    const QRegularExpressionMatch m = wait.match(subMessage);
    if (!m.hasMatch())
        return 0;
    // Every digit counts: a count too long to hold is a ban longer than anyone would wait.
    const QStringView digits = m.capturedView(1);
    bool ok = false;
    const qint64 seconds = digits.size() <= 12 ? digits.toLongLong(&ok) : 0;
    return ok ? seconds : PlatformRefusal::kLongestWaitSaid;
}
