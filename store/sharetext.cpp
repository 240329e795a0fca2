#include "store/sharetext.h"

QString shareText(const Item& item, const QString& password)
{
    QString text;
    if (const QString title = item.title.trimmed(); !title.isEmpty())
        text += title + u'\n';
    const bool coupon = !item.couponInfo.trimmed().isEmpty();
    if (!item.price.isEmpty())
        text +=
            (coupon ? QStringLiteral("【券后价】") : QStringLiteral("【价格】")) + item.price + QStringLiteral("元\n");
    if (coupon)
        text += QStringLiteral("【优惠券】") + item.couponInfo.trimmed() + u'\n';
    text += QStringLiteral("复制这条信息，%1，打开【手机淘宝】即可查看").arg(password);
    return text;
}
