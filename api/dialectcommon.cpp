#include "api/dialectcommon.h"

#include "api/xmltext.h"

#include <cmath>
#include <pugixml.hpp>
#include <string_view>

double cashBackOf(double commission)
{
    const double quotient = commission / 3.57;
    return std::nearbyint(quotient / 0.01) * 0.01; // the default rounding mode sends ties to even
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
    return PlatformRefusal{elementText(root.child("code")), elementText(root.child("msg")),
                           elementText(root.child("sub_code")), elementText(root.child("sub_msg"))};
}
