#pragma once
// Test helper: builds and signs REST calls the way the client does, written apart from both the
// client's and the gateway's code so that tests check one against an independent reading.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QTimeZone>

#include <algorithm>

class TestCall {
public:
    enum class SignMode { Good, OffByOne, WrongSecret, ByteOrder, Empty, None };

    // The category query as the client builds it.
    static TestCall itemCats(const QByteArray& appKey, const QByteArray& parentCid)
    {
        TestCall call;
        call.set("app_key", appKey);
        call.set("fields", "cid,parent_cid,name,is_parent");
        call.set("format", "xml");
        call.set("method", "taobao.itemcats.get");
        call.set("parent_cid", parentCid);
        call.set("sign", "");
        call.set("timestamp", now());
        call.set("v", "2.0");
        return call;
    }

    // The item query as the client builds it; an empty keyword makes it a category query.
    static TestCall itemsCall(const QByteArray& appKey, const QByteArray& keywordUtf8, const QByteArray& cid = {},
                              int page = 1)
    {
        TestCall call;
        call.set("app_key", appKey);
        call.set("end_commissionRate", "9500");
        call.set("end_credit", "5goldencrown");
        call.set("end_price", "500000");
        call.set("fields", "num_iid,title,nick,pic_url,price,click_url,commission,commission_rate,commission_num,"
                           "commission_volume,shop_click_url,seller_credit_score,item_location,volume");
        call.set("format", "xml");
        if (cid.isEmpty())
            call.set("keyword", keywordUtf8);
        else
            call.set("cid", cid);
        call.set("method", "taobao.taobaoke.items.get");
        call.set("nick", "淘客小二");
        call.set("page_no", QByteArray::number(page));
        call.set("page_size", "40");
        call.set("sign", "");
        call.set("sort", "credit_desc");
        call.set("start_commissionNum", "5");
        call.set("start_commissionRate", "1000");
        call.set("start_credit", "1heart");
        call.set("start_price", "1");
        call.set("timestamp", now());
        call.set("v", "2.0");
        return call;
    }

    // The platform's clock: UTC+8, "yyyy-MM-dd HH:mm:ss", shifted by some seconds.
    static QByteArray now(qint64 shiftSecs = 0)
    {
        return QDateTime::currentDateTimeUtc()
            .addSecs(shiftSecs)
            .toTimeZone(QTimeZone(8 * 3600))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            .toLatin1();
    }

    // Replaces the first parameter of that name, or appends it.
    void set(const QByteArray& name, const QByteArray& value)
    {
        for (auto& p : m_params)
            if (p.first == name) {
                p.second = value;
                return;
            }
        m_params.append({name, value});
    }
    void remove(const QByteArray& name)
    {
        m_params.removeIf([&](const QPair<QByteArray, QByteArray>& p) { return p.first == name; });
    }
    QByteArray value(const QByteArray& name) const
    {
        for (const auto& p : m_params)
            if (p.first == name)
                return p.second;
        return {};
    }

    // Elements as the client holds them: "app_key=K" first, then "&name=value".
    QList<QByteArray> elements() const
    {
        QList<QByteArray> elements;
        for (const auto& p : m_params)
            elements.append((elements.isEmpty() ? QByteArray() : QByteArray("&")) + p.first + '=' +
                            (p.first == "sign" ? QByteArray() : p.second));
        return elements;
    }

    static QByteArray signature(const QList<QByteArray>& elements, const QByteArray& secret, bool byteOrder = false)
    {
        QList<QByteArray> stripped;
        for (QByteArray e : elements)
            stripped.append(e.replace("=", "").replace("&", "").replace("sign", ""));
        // Each byte becomes its class (punctuation, digit, letter without case, non-ASCII) and itself.
        auto key = [](const QByteArray& e) {
            QByteArray k;
            for (const char c : e) {
                uchar u = uchar(c);
                if (u >= 'A' && u <= 'Z')
                    u += 'a' - 'A';
                const bool letter = u >= 'a' && u <= 'z', digit = u >= '0' && u <= '9';
                k += u >= 0x80 ? 'd' : letter ? 'c' : digit ? 'b' : 'a';
                k += char(u);
            }
            return k;
        };
        if (byteOrder)
            std::sort(stripped.begin(), stripped.end());
        else
            std::sort(stripped.begin(), stripped.end(),
                      [&](const QByteArray& a, const QByteArray& b) { return key(a) < key(b); });
        QByteArray text = secret;
        for (const QByteArray& e : stripped)
            text += e;
        return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toUpper();
    }

    QByteArray signature(const QByteArray& secret, SignMode mode = SignMode::Good) const
    {
        QByteArray sign =
            signature(elements(), mode == SignMode::WrongSecret ? secret + 'x' : secret, mode == SignMode::ByteOrder);
        if (mode == SignMode::OffByOne)
            sign[5] = sign.at(5) == 'A' ? 'B' : 'A';
        return sign;
    }

    // "/router/rest?..." as the client puts it on the wire: the keyword wholly percent-encoded,
    // blanks and bytes outside ASCII of the other values percent-encoded.
    QByteArray target(const QByteArray& secret, SignMode mode = SignMode::Good) const
    {
        const QByteArray sign =
            (mode == SignMode::None || mode == SignMode::Empty) ? QByteArray() : signature(secret, mode);
        QByteArray target = "/router/rest?";
        bool first = true;
        for (const auto& p : m_params) {
            if (p.first == "sign" && mode == SignMode::None)
                continue;
            if (!first)
                target += '&';
            first = false;
            target += p.first + '=';
            if (p.first == "sign")
                target += sign;
            else if (p.first == "keyword")
                for (const char c : p.second)
                    target += '%' + QByteArray::number(uchar(c), 16).toUpper().rightJustified(2, '0');
            else
                for (const char c : p.second)
                    target += (uchar(c) <= 0x20 || uchar(c) >= 0x7F)
                                  ? '%' + QByteArray::number(uchar(c), 16).toUpper().rightJustified(2, '0')
                                  : QByteArray(1, c);
        }
        return target;
    }

private:
    QList<QPair<QByteArray, QByteArray>> m_params;
};
