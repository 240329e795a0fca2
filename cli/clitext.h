#pragma once
#include "store/answertext.h"
#include "store/errors.h"
#include "store/sitesettings.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>

// Small helpers shared by the commands that handle keys and code-page text.
namespace tessaly_cli {

// "--name" given at all (with or without a value), so an empty value is told from an absent one.
inline bool hasOption(const QStringList& args, const QString& name)
{
    for (const QString& a : args)
        if (a == name || a.startsWith(name + u'='))
            return true;
    return false;
}

// 32 hexadecimal digits -> 16 bytes; throws with what was wrong.
inline QByteArray parseKeyHex(const QString& hex)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!re.match(hex).hasMatch())
        throw TessalyError(QStringLiteral("the key must be 32 hexadecimal digits, not \"%1\"").arg(hex));
    return QByteArray::fromHex(hex.toLatin1());
}

// Text in the site's code page; refuses characters the code page lacks instead of writing '?'.
inline QByteArray toCodePageExact(const SiteSettings& site, const QString& text, const QString& what)
{
    const QByteArray bytes = site.toCodePage(text);
    if (site.fromCodePage(bytes) != text)
        throw TessalyError(
            QStringLiteral("%1 has characters that the code page %2 lacks: %3").arg(what, site.codePage, text));
    return bytes;
}

// A gateway given on the command line: HOST[:PORT] for plain HTTP as before, or with its scheme.
struct GatewayAddress {
    QString scheme = QStringLiteral("http");
    QString host; // host[:port]

    QString origin() const
    {
        QString text = scheme;
        text += QStringLiteral("://");
        text += host;
        return text;
    }
};

// Throws with what was wrong for anything but [http://|https://]HOST[:PORT].
inline GatewayAddress parseGatewayAddress(const QString& text)
{
    GatewayAddress address;
    address.host = text;
    for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")})
        if (text.startsWith(scheme + QStringLiteral("://"), Qt::CaseInsensitive)) {
            address.scheme = scheme;
            address.host = text.mid(scheme.size() + 3);
        }
    const QString& host = address.host;
    const QUrl url(address.scheme + QStringLiteral("://") + host + u'/');
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || url.path() != u"/" || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment() || host.contains(u' ') || host.contains(u'/'))
        throw TessalyError(
            QStringLiteral("the gateway must read HOST or HOST:PORT, optionally after http:// or https://, not \"%1\"")
                .arg(text));
    return address;
}

// Whether a character is one a terminal acts on rather than shows: the C0 controls (ESC starts the
// sequences that move the cursor, set the title or write the clipboard, BEL rings), DEL, and the C1
// controls U+0080 to U+009F (U+009B is a one-character CSI, U+009D an OSC).
inline bool isTerminalControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Whether a character is shown by its escape: a terminal control, or a mark that turns the text
// around it or hides it (U+202E, U+200B and their kind, see isHiddenMark).
inline bool isEscapedOnTerminal(char16_t c)
{
    return isTerminalControl(c) || isHiddenMark(c);
}

// The escape that shows a control: "\x1B" for C0 and DEL, "\u009B" for C1 and the hidden marks.
inline QString controlEscape(char16_t c)
{
    const bool c1 = c >= 0x80;
    return (c1 ? QStringLiteral("\\u") : QStringLiteral("\\x")) +
           QString::number(c, 16).toUpper().rightJustified(c1 ? 4 : 2, u'0');
}

// Text from an answer or the favourites, made safe to print: every terminal control is shown by its
// escape, so it is seen and not obeyed. keep lists the controls let through as they are (the line
// breaks inside a quoted CSV field).
inline QString shownText(const QString& text, QStringView keep = {})
{
    const auto needsEscape = [keep](QChar c) { return isEscapedOnTerminal(c.unicode()) && !keep.contains(c); };
    if (std::none_of(text.cbegin(), text.cend(), needsEscape))
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text)
        shown += needsEscape(c) ? controlEscape(c.unicode()) : QString(c);
    return shown;
}

// JSON text with the controls its writer leaves as they are (DEL and C1; C0 it escapes itself) written
// as \u escapes. Outside strings the text holds none of them, and inside one the escape stands for the
// same character, so the document reads the same.
inline QString shownJson(const QString& json)
{
    QString shown;
    shown.reserve(json.size());
    for (const QChar c : json) {
        if ((c.unicode() >= 0x7F && c.unicode() <= 0x9F) || isHiddenMark(c.unicode()))
            shown += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
        else
            shown += c;
    }
    return shown;
}

// The hidden mark (see isHiddenMark) that the valid UTF-8 sequence of length bytes at i encodes, or 0.
inline char16_t hiddenMarkAt(const QByteArray& bytes, qsizetype i, int length)
{
    if (length == 2) {
        const char16_t c = char16_t(((uchar(bytes[i]) & 0x1F) << 6) | (uchar(bytes[i + 1]) & 0x3F));
        return isHiddenMark(c) ? c : 0;
    }
    if (length == 3) {
        const char16_t c = char16_t(((uchar(bytes[i]) & 0x0F) << 12) | ((uchar(bytes[i + 1]) & 0x3F) << 6) |
                                    (uchar(bytes[i + 2]) & 0x3F));
        return isHiddenMark(c) ? c : 0;
    }
    return 0;
}

// An answer's bytes as a terminal may be handed them: valid UTF-8 other than the controls as it is,
// tab, line feed and carriage return as they are; every other control, and every byte that is not
// part of a valid UTF-8 sequence, as an escape ("\x1B", "\u009B", "\xFF"); the hidden marks too ("\u202E").
inline QByteArray shownBytes(const QByteArray& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray shown;
    shown.reserve(bytes.size());
    const auto escape = [&shown](const char* prefix, uchar value) {
        shown += prefix;
        shown += kHex[value >> 4];
        shown += kHex[value & 0x0F];
    };
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const auto lead = uchar(bytes[i]);
        if (lead < 0x80) {
            if (isTerminalControl(lead) && lead != '\t' && lead != '\n' && lead != '\r')
                escape("\\x", lead);
            else
                shown += char(lead);
            ++i;
            continue;
        }
        // The length of the sequence the lead byte opens, and the range its second byte must fall in
        // (which rules out overlong forms, surrogates and code points beyond U+10FFFF).
        int length = 0;
        uchar low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            const auto next = uchar(bytes[i + k]);
            valid = k == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
        }
        if (!valid) {
            escape("\\x", lead);
            ++i;
        } else if (lead == 0xC2 && uchar(bytes[i + 1]) <= 0x9F) {
            escape("\\u00", uchar(bytes[i + 1])); // a C1 control
            i += 2;
        } else if (const char16_t mark = hiddenMarkAt(bytes, i, length); mark != 0) {
            shown += controlEscape(mark).toLatin1();
            i += length;
        } else {
            shown.append(bytes.constData() + i, length);
            i += length;
        }
    }
    return shown;
}

} // namespace tessaly_cli
