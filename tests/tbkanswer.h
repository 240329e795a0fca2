#pragma once
// Pieces of today's search answers as a hostile platform would send them, for the tests that serve
// them through the gateway.
#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

inline QByteArray element(const char* name, const QByteArray& text)
{
    return "<" + QByteArray(name) + ">" + text + "</" + QByteArray(name) + ">";
}

// The entries of a promotion path of that many coupons, each a text of about couponChars characters.
// The texts differ, as a real answer's would: a gateway's compressed answer of one text repeated would
// be refused as a decompression bomb before any reader saw it.
inline QByteArray couponPathEntries(int coupons, int couponChars)
{
    QRandomGenerator random(7);
    QByteArray path;
    path.reserve(qsizetype(coupons) * (couponChars * 3 + 200));
    for (int i = 0; i < coupons; ++i) {
        QString desc = QStringLiteral("减减减");
        while (desc.size() < couponChars)
            desc += QChar(char16_t(0x4E00 + random.bounded(0x5000)));
        path += "<final_promotion_path_map_data>" + element("promotion_title", "商品券") +
                element("promotion_desc", desc.toUtf8()) + element("promotion_fee", "1") +
                "</final_promotion_path_map_data>";
    }
    return path;
}
