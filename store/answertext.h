#pragma once
#include <QString>

// What the program keeps of a text an answer sends: the lengths fit for what shows each kind, well
// above anything the platform sends (a title is at most 60 characters there, a shop's name a few
// dozen), so a hostile answer costs the reader, the rows, the tooltip, the tool and the favourites no
// more than a real one. They are applied as an answer is read.
inline constexpr qsizetype kTitleChars = 200;
inline constexpr qsizetype kNameChars = 100;      // a seller's nick, a shop's name, a category's name
inline constexpr qsizetype kLocationChars = 40;   // "浙江 杭州"
inline constexpr qsizetype kCouponTextChars = 80; // one coupon's text, "满69减19"
inline constexpr int kCouponEntries = 3;          // coupons a row tells of
inline constexpr int kPromotionEntries = 16;      // entries of a promotion path looked at
inline constexpr qsizetype kLinkChars = 2048;     // a longer link is no link
inline constexpr qsizetype kIdChars = 128;        // a longer item id is no id

// Whether a character is one that changes the direction the text around it is laid out in, or one
// that takes no room: the directional marks, embeddings, overrides and isolates, and the zero-width
// space, non-joiner, word joiner, invisible operators and byte order mark. They can turn "gnp.exe"
// round or hide text between letters; a title or a name has no use for them. The zero-width joiner
// (U+200D) stays: it joins the parts of an emoji.
inline bool isHiddenMark(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C ||
           c == 0x200B || c == 0x200C || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x180E;
}

// The text without its hidden marks (see isHiddenMark).
inline QString withoutHiddenMarks(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isHiddenMark(text[i].unicode())) {
            text.removeIf([](QChar c) { return isHiddenMark(c.unicode()); });
            break;
        }
    return text;
}

// The text cut to at most limit characters, an ellipsis ending it where it was cut; a character made
// of two UTF-16 units is never cut in half.
inline QString boundedText(QString text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype keep = limit - 1;
    if (keep > 0 && text[keep - 1].isHighSurrogate())
        --keep;
    text.truncate(keep);
    text += QChar(0x2026);
    return text;
}

// A title or a name as it shows: its hidden marks taken out, then cut to limit.
inline QString shownField(const QString& text, qsizetype limit)
{
    return boundedText(withoutHiddenMarks(text), limit);
}
