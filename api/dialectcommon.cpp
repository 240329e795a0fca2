#include "api/dialectcommon.h"

#include "api/xmltext.h"
#include "store/numbers.h"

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
    return refusal;
}
