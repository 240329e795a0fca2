/*
 * Paints the skin pictures with QPainter, encodes them and returns them as named entries.
 * drawSkinEntries fills a hash from file name to bytes, drawing in whatever order suits it, then
 * lists the result in the order skinEntryNames gives. The names live in both places and must
 * agree, or it throws. Button states run 1 normal, 2 hovered, 3 pressed, and state - 1 picks the
 * look from a colour table. Captions share one font family, looked up once, so a QGuiApplication
 * must exist before anything is drawn.
 */
#include "cli/skinart.h"

#include "cli/gifwriter.h"
#include "store/errors.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace {

// The toolbar buttons in the order the window skins them, with what they show.
enum class IconShape { Dress, Shirt, Crown, Gamepad, Power, Help, Home, star };
struct ToolbarButtonLook {
    const char* name;
    IconShape icon;
    const char* caption; // UTF-8
};
// The names are file name stems: drawSkinEntries adds _1 to _3 and .bmp. Each stem must also stand
// in kSkinnedButtons, or the checks at the end of drawSkinEntries throw.
const ToolbarButtonLook kToolbarButtons[] = {
    {"xb_vz", IconShape::Dress, "女装"},      {"xb_nan", IconShape::Shirt, "男装"},
    {"xb_huan", IconShape::Crown, "皇冠"},    {"xb_game", IconShape::Gamepad, "游戏"},
    {"xb_exit", IconShape::Power, "退出"},    {"xb_help", IconShape::Help, "帮助"},
    {"xb_pagehome", IconShape::Home, "首页"}, {"xb_jx", IconShape::star, "精选"},
};

// Sort buttons on the strip above the list: name, width (the strip is 19 pixels high there).
struct SortButtonLook {
    const char* name;
    int width;
    const char* caption;
};
const SortButtonLook kSortButtons[] = {
    {"xin", 42, "信用"}, {"jia", 46, "价格"}, {"xiao", 42, "销量"}, {"fan", 46, "返现"}};

// Stems in archive order, repeating those of the two tables above. With three states each, the 15
// stems give 45 of the stored names.
const char* const kSkinnedButtons[] = {"xin",     "jia",     "xiao",    "fan",         "B_sc",
                                       "b_serch", "b_shop",  "xb_vz",   "xb_nan",      "xb_huan",
                                       "xb_game", "xb_exit", "xb_help", "xb_pagehome", "xb_jx"};

// Prefers one known family and otherwise takes the first that covers Simplified Chinese, so the
// exact look of the captions depends on the fonts installed.
QString chineseFamily()
{
    static const QString family = [] {
        const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        for (const QString& f : families)
            if (f.compare(QStringLiteral("WenQuanYi Micro Hei"), Qt::CaseInsensitive) == 0)
                return f;
        return families.isEmpty() ? QString() : families.first();
    }();
    // The test stands outside the static initialiser, so an empty result is remembered too: each
    // later call throws again without another search, even if a font has been installed meanwhile.
    if (family.isEmpty())
        throw TessalyError(QStringLiteral("No installed font has Chinese characters: install fonts-wqy-microhei"));
    return family;
}

// Sizes are in pixels, not points, so captions keep their size whatever the screen resolution and
// still fit the fixed pictures.
QFont artFont(int pixels, bool bold = false)
{
    QFont f(chineseFamily());
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// A new QImage holds uninitialised pixels, so the fill is needed even where the whole area is
// painted over later. The premultiplied format is the one QPainter blends into most directly.
QImage canvas(int width, int height, const QColor& fill)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Render hints belong to one painter and are not inherited, so each function that draws curves or
// text calls this on its own painter.
void smooth(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Returns the finished file as bytes. A quality of -1 leaves the choice to Qt's writer for that
// format; the JPEG callers pass their own.
QByteArray encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Bitmaps and JPEG pictures are opaque; only the PNG keeps its alpha.
    const bool keepAlpha = qstrcmp(format, "PNG") == 0;
    const QImage out =
        keepAlpha ? image.convertToFormat(QImage::Format_ARGB32) : image.convertToFormat(QImage::Format_RGB32);
    // save returns false when Qt has no writer for the format, for example when its JPEG plugin is
    // not installed.
    if (!out.save(&buffer, format, quality))
        throw TessalyError(QStringLiteral("Cannot encode a %1 picture").arg(QString::fromLatin1(format)));
    return bytes;
}

// --- the toolbar

// The toolbar's vertical gradient, 66 pixels high; yOffset is where the painter's row 0 lies in it,
// so a button drawn at y 2 continues the background seamlessly.
void fillToolbar(QPainter& p, int width, int height, int yOffset)
{
    // With yOffset 2 the gradient runs from -2 to 64, so row 0 of a button gets the colour that
    // row 2 has in the full bar.
    QLinearGradient g(0, -yOffset, 0, 66 - yOffset);
    g.setColorAt(0.0, QColor(255, 160, 84));
    // The two middle stops lie close together, at about rows 31.7 and 34.3 of 66, which makes a
    // quick step in tone across the middle of the bar.
    g.setColorAt(0.48, QColor(252, 122, 38));
    g.setColorAt(0.52, QColor(244, 106, 20));
    g.setColorAt(1.0, QColor(226, 84, 6));
    p.fillRect(QRect(0, 0, width, height), g);
}

// Ten corners, 36 degrees apart, alternate between the outer radius (even i) and the inner one
// (odd i). The start at -90 degrees points up because y grows downwards: centre (15, 15.5) with
// outer 14.5 puts the first tip at (15, 1).
QPainterPath star(const QPointF& centre, qreal outer, qreal inner)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2) ? inner : outer;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// Two ellipses, each 55% of the width and overlapping in the middle, sit on a triangle whose tip
// reaches 98% of the height. Winding fill keeps the overlaps solid, and simplified() merges the
// parts so that a pen follows the outer edge and not the seams inside.
QPainterPath heart(const QRectF& r)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const qreal w = r.width(), h = r.height();
    path.addEllipse(QRectF(r.x(), r.y(), w * 0.55, h * 0.55));
    path.addEllipse(QRectF(r.x() + w * 0.45, r.y(), w * 0.55, h * 0.55));
    path.addPolygon(
        QPolygonF({QPointF(r.x() + w * 0.035, r.y() + h * 0.38), QPointF(r.x() + w * 0.965, r.y() + h * 0.38),
                   QPointF(r.x() + w * 0.5, r.y() + h * 0.98)}));
    return path.simplified();
}

// addPolygon leaves the path open, so the last edge must be closed here or a pen would not draw
// it.
QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

// A 30 x 30 toolbar icon in one colour; details (cut in the toolbar colour) only when detail is valid.
void drawToolbarIcon(QPainter& p, IconShape icon, const QColor& colour, const QColor& detail)
{
    // Pen, brush and, for Help, the font are left changed on p; toolbarButton wraps the calls in
    // save and restore.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // An invalid colour, QColor(), asks for the bare silhouette. toolbarButton uses that for the
    // shadow pass, where cut-outs in the toolbar colour would show.
    const bool details = detail.isValid();
    switch (icon) {
    case IconShape::Dress: {
        QPainterPath dress;
        dress.moveTo(11, 1);
        dress.lineTo(13, 1);
        dress.lineTo(15, 5);
        dress.lineTo(17, 1);
        dress.lineTo(19, 1);
        dress.lineTo(20, 10);
        dress.lineTo(26.5, 26.5);
        // The hem sags to y 28.25, not 30, because a quadratic curve goes halfway towards its
        // control point: 26.5 + (30 - 26.5) / 2.
        dress.quadTo(15, 30, 3.5, 26.5);
        dress.lineTo(10, 10);
        dress.closeSubpath();
        p.drawPath(dress);
        if (details)
            p.fillRect(QRectF(10.2, 10, 9.6, 2.2), detail);
        break;
    }
    case IconShape::Shirt: {
        p.drawPath(polygon({{10, 3},
                            {12.5, 3},
                            {15, 7},
                            {17.5, 3},
                            {20, 3},
                            {28.5, 9},
                            {25, 14.5},
                            {22, 12},
                            {22, 28},
                            {8, 28},
                            {8, 12},
                            {5, 14.5},
                            {1.5, 9}}));
        if (details) {
            p.setBrush(detail);
            p.drawPath(polygon({{15, 7.5}, {16.4, 9.5}, {15.9, 17}, {15, 19}, {14.1, 17}, {13.6, 9.5}}));
        }
        break;
    }
    case IconShape::Crown: {
        p.drawPath(polygon({{3, 23}, {3, 9}, {9.5, 15}, {15, 5}, {20.5, 15}, {27, 9}, {27, 23}}));
        p.drawRect(QRectF(3, 24.5, 24, 3.5));
        for (const QPointF c : {QPointF(3, 8), QPointF(15, 4), QPointF(27, 8)})
            p.drawEllipse(c, 2.2, 2.2);
        if (details) {
            p.setBrush(detail);
            for (const QPointF c : {QPointF(9, 19.5), QPointF(15, 19.5), QPointF(21, 19.5)})
                p.drawEllipse(c, 1.7, 1.7);
        }
        break;
    }
    case IconShape::Gamepad: {
        QPainterPath pad;
        // The grips overlap the body. Winding fill keeps the overlaps filled, where the default
        // odd-even rule would leave holes, and drawing one path once gives the translucent shadow
        // an even tint.
        pad.setFillRule(Qt::WindingFill);
        pad.addRoundedRect(QRectF(1, 8, 28, 13), 6.5, 6.5);
        pad.addEllipse(QRectF(1, 12, 10, 14));
        pad.addEllipse(QRectF(19, 12, 10, 14));
        p.drawPath(pad.simplified());
        if (details) {
            p.setBrush(detail);
            p.drawRect(QRectF(5, 13.4, 7.4, 2.4));
            p.drawRect(QRectF(7.5, 10.9, 2.4, 7.4));
            p.drawEllipse(QPointF(21, 12.8), 1.7, 1.7);
            p.drawEllipse(QPointF(24.4, 16.2), 1.7, 1.7);
        }
        break;
    }
    case IconShape::Power: {
        QPen pen(colour, 3.6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. From 125
        // degrees over 290 the arc ends at 55, leaving a 70 degree gap centred on the top for the
        // upright line.
        p.drawArc(QRectF(4, 5, 22, 22), 125 * 16, 290 * 16);
        p.drawLine(QPointF(15, 2), QPointF(15, 14));
        break;
    }
    case IconShape::Help: {
        p.drawEllipse(QRectF(1.5, 1, 27, 27));
        if (details) {
            // drawText uses the pen, which was switched off for the shapes, so it has to be set
            // again before the question mark.
            p.setPen(detail);
            p.setFont(artFont(21, true));
            p.drawText(QRectF(1.5, 1, 27, 27), Qt::AlignCenter, QStringLiteral("?"));
        }
        break;
    }
    case IconShape::Home: {
        p.drawPath(polygon({{15, 2}, {29, 15}, {25.5, 15}, {25.5, 28}, {4.5, 28}, {4.5, 15}, {1, 15}}));
        p.drawRect(QRectF(20.5, 4, 3.5, 7));
        if (details)
            p.fillRect(QRectF(12, 19, 6, 9), detail);
        break;
    }
    case IconShape::star:
        p.drawPath(star(QPointF(15, 15.5), 14.5, 6.2));
        break;
    }
}

// The layers go on in order: the matching piece of the bar, a translucent plate for states 2 and
// 3, the icon with its shadow, then the caption. State 1 has no plate.
QImage toolbarButton(const ToolbarButtonLook& button, int state)
{
    QImage image = canvas(65, 60, Qt::white);
    QPainter p(&image);
    smooth(p);
    fillToolbar(p, 65, 60, 2);
    if (state == 2) {
        p.setPen(QPen(QColor(255, 255, 255, 160), 1));
        p.setBrush(QColor(255, 255, 255, 64));
        // The half-pixel offsets put the 1 pixel outline on pixel centres, so its straight sides
        // stay sharp under antialiasing.
        p.drawRoundedRect(QRectF(1.5, 0.5, 62, 59), 6, 6);
    } else if (state == 3) {
        p.setPen(QPen(QColor(150, 50, 0, 170), 1));
        p.setBrush(QColor(120, 40, 0, 70));
        p.drawRoundedRect(QRectF(1.5, 0.5, 62, 59), 6, 6);
        // Set after the background and the plate, so these stay in place while icon and caption
        // both move one pixel down and right. It lasts until the painter ends.
        p.translate(1, 1);
    }
    const QColor shadow(140, 50, 0, 120);
    p.save();
    // (65 - 30) / 2 = 17.5 centres the 30 pixel icon. It fills y 4 to 34 and so stays above the
    // caption, which starts at 37.
    p.translate(17.5, 4);
    p.save();
    p.translate(1, 1);
    drawToolbarIcon(p, button.icon, shadow, QColor());
    p.restore();
    drawToolbarIcon(p, button.icon, Qt::white, QColor(246, 112, 28));
    // Drops the icon's offset but keeps the pressed shift, which was set before the save, so the
    // caption coordinates count from the button's corner again.
    p.restore();
    const QString caption = QString::fromUtf8(button.caption);
    p.setFont(artFont(13, true));
    p.setPen(shadow);
    p.drawText(QRect(1, 38, 65, 18), Qt::AlignCenter, caption);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 37, 65, 18), Qt::AlignCenter, caption);
    return image;
}

// The full bar behind the buttons, drawn with yOffset 0. A change to its gradient must stay in
// fillToolbar, or the buttons stop matching it.
QImage toolbarBackground()
{
    QImage image = canvas(900, 66, Qt::white);
    QPainter p(&image);
    smooth(p);
    fillToolbar(p, 900, 66, 0);
    p.fillRect(QRect(0, 0, 900, 1), QColor(255, 200, 150));
    p.fillRect(QRect(0, 65, 900, 1), QColor(184, 66, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 22));
    p.drawEllipse(QPointF(860, 10), 70, 70);
    // The centre lies below the 66 pixel bar, so just the top of the circle shows, from y 30 down;
    // the image edge cuts off the rest.
    p.drawEllipse(QPointF(700, 80), 50, 50);
    QFont logo = artFont(28, true);
    logo.setItalic(true);
    p.setFont(logo);
    p.setPen(QColor(150, 50, 0, 130));
    p.drawText(QRect(682, 5, 200, 36), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Tessaly"));
    p.setPen(Qt::white);
    // The white name and the line below it both end at x 880, since 680 + 200 is their right edge.
    // The darker copy drawn first lies 2 pixels further right and down as a shadow.
    p.drawText(QRect(680, 3, 200, 36), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Tessaly"));
    p.setFont(artFont(12));
    p.setPen(QColor(255, 236, 218));
    p.drawText(QRect(680, 40, 200, 18), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("淘宝购物 · 省钱返现"));
    return image;
}

// --- text buttons

struct Look {
    // top and bottom are the ends of the vertical gradient. text colours the caption and is also
    // handed to the icon painter, which may ignore it.
    QColor top, bottom, border, text;
};

using TIconPainter = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// A rounded button filling the picture; the icon (if any) and the text are centred together.
QImage textButton(QSize size, const QColor& outside, const Look& look, qreal radius, const QString& text,
                  const QFont& font, bool pressed, const TIconPainter& icon = {}, QSizeF iconSize = {},
                  bool iconAfter = false)
{
    QImage image = canvas(size.width(), size.height(), outside);
    QPainter p(&image);
    smooth(p);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, look.top);
    g.setColorAt(1, look.bottom);
    p.setPen(QPen(look.border, 1));
    p.setBrush(g);
    // The rectangle is inset by half a pixel on each side so that the 1 pixel border lies inside
    // the picture. The corners beyond the rounding keep the outside colour.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), radius, radius);
    // Shifts text and icon after the button face is drawn, so the face stays put and its content
    // seems pushed in.
    if (pressed)
        p.translate(1, 1);
    p.setFont(font);
    const QFontMetricsF fm(font);
    const qreal textWidth = fm.horizontalAdvance(text);
    const qreal gap = icon ? 4 : 0;
    // An empty icon function adds neither gap nor width. Example: in a 42 pixel button a 24 pixel
    // text with a 6 pixel icon totals 34, so x is 4; with iconAfter the icon starts at 4 + 24 + 4
    // = 32.
    const qreal total = textWidth + gap + (icon ? iconSize.width() : 0);
    qreal x = (size.width() - total) / 2;
    const auto drawIcon = [&](qreal at) {
        icon(p, QRectF(at, (size.height() - iconSize.height()) / 2, iconSize.width(), iconSize.height()), look.text);
    };
    if (icon && !iconAfter) {
        drawIcon(x);
        x += iconSize.width() + gap;
    }
    // Must follow the leading icon, because the icon painters leave their own pen on p.
    p.setPen(look.text);
    // The spare pixel of width keeps rounding from clipping the last character.
    p.drawText(QRectF(x, 0, textWidth + 1, size.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    if (icon && iconAfter)
        drawIcon(x + textWidth + gap);
    return image;
}

// w is half the width. Each triangle is 4 pixels high, so the 11 pixel high box used by the sort
// buttons leaves 3 pixels between them.
void upDownArrows(QPainter& p, const QRectF& r, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const qreal cx = r.center().x(), w = r.width() / 2;
    p.drawPath(polygon({{cx, r.top()}, {cx + w, r.top() + 4}, {cx - w, r.top() + 4}}));
    p.drawPath(polygon({{cx - w, r.bottom() - 4}, {cx + w, r.bottom() - 4}, {cx, r.bottom()}}));
}

void magnifier(QPainter& p, const QRectF& r, const QColor& colour)
{
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(r.left() + 0.5, r.top() + 0.5, r.width() * 0.62, r.height() * 0.62));
    // The handle starts just outside the ring. In a 13 pixel box the ring's lower right edge lies
    // near 7.4 on both axes and the line starts near 7.5.
    p.drawLine(QPointF(r.left() + r.width() * 0.58, r.top() + r.height() * 0.58),
               QPointF(r.right() - 0.8, r.bottom() - 0.8));
}

// The head is a fixed 6 pixels long and 10 high, the shaft 4 thick. The box must therefore be
// wider than 6 and at least 10 high; the caller passes 12 x 10.
void leftArrow(QPainter& p, const QRectF& r, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const qreal cy = r.center().y();
    p.drawPath(polygon({{r.left(), cy},
                        {r.left() + 6, cy - 5},
                        {r.left() + 6, cy - 2},
                        {r.right(), cy - 2},
                        {r.right(), cy + 2},
                        {r.left() + 6, cy + 2},
                        {r.left() + 6, cy + 5}}));
}

// Ignores the button's text colour, so the star stays orange in all three looks. An 11 pixel box
// gives radii of 5.5 and about 2.4.
void starIcon(QPainter& p, const QRectF& r, const QColor&)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 160, 30));
    p.drawPath(star(r.center(), r.width() / 2, r.width() / 4.6));
}

void crossIcon(QPainter& p, const QRectF& r, const QColor& colour)
{
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
    // The ends stop one pixel inside the corners because the round caps add 0.9, half the pen
    // width, to each end.
    p.drawLine(r.topLeft() + QPointF(1, 1), r.bottomRight() - QPointF(1, 1));
    p.drawLine(r.topRight() + QPointF(-1, 1), r.bottomLeft() + QPointF(1, -1));
}

// Keeps its own red whatever the look, with the same gradient as the heart in creditSymbol.
void heartIcon(QPainter& p, const QRectF& r, const QColor&)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(255, 110, 110));
    g.setColorAt(1, QColor(224, 30, 40));
    p.setPen(QPen(QColor(176, 20, 30), 0.8));
    p.setBrush(g);
    p.drawPath(heart(r));
}

// Three looks per button: normal, hovered, pressed.
using TLooks = std::array<Look, 3>;

// In this table and those below, the pressed look turns the gradient round, darker at the top than
// at the bottom, which makes the button seem sunk.
const TLooks kSortLooks = {{
    {QColor(255, 255, 255), QColor(234, 238, 244), QColor(178, 190, 208), QColor(64, 64, 64)},
    {QColor(255, 249, 240), QColor(255, 226, 196), QColor(236, 150, 80), QColor(196, 80, 0)},
    {QColor(252, 204, 160), QColor(255, 230, 205), QColor(214, 110, 40), QColor(170, 60, 0)},
}};
const TLooks kOrangeLooks = {{
    {QColor(255, 152, 64), QColor(240, 98, 16), QColor(200, 78, 6), Qt::white},
    {QColor(255, 176, 100), QColor(250, 122, 42), QColor(214, 92, 20), Qt::white},
    {QColor(226, 92, 14), QColor(246, 124, 48), QColor(180, 64, 0), QColor(255, 240, 228)},
}};
const TLooks kFavouriteLooks = {{
    {QColor(255, 250, 242), QColor(255, 226, 192), QColor(238, 160, 96), QColor(196, 72, 0)},
    {QColor(255, 253, 248), QColor(255, 236, 212), QColor(240, 132, 56), QColor(214, 84, 0)},
    {QColor(255, 212, 166), QColor(255, 232, 206), QColor(218, 110, 40), QColor(170, 60, 0)},
}};
const TLooks kBackLooks = {{
    {QColor(240, 247, 255), QColor(208, 226, 248), QColor(120, 158, 210), QColor(30, 72, 140)},
    {QColor(250, 253, 255), QColor(222, 236, 252), QColor(90, 140, 210), QColor(20, 80, 170)},
    {QColor(196, 216, 244), QColor(222, 236, 252), QColor(80, 120, 190), QColor(20, 60, 120)},
}};
const TLooks kAddLooks = {{
    {QColor(255, 255, 255), QColor(255, 238, 220), QColor(240, 160, 100), QColor(215, 90, 15)},
    {QColor(255, 247, 236), QColor(255, 222, 190), QColor(240, 130, 60), QColor(200, 76, 0)},
    {QColor(255, 215, 175), QColor(255, 236, 215), QColor(220, 110, 40), QColor(170, 60, 0)},
}};
const TLooks kRemoveLooks = {{
    {QColor(255, 255, 255), QColor(238, 238, 238), QColor(190, 190, 190), QColor(110, 110, 110)},
    {QColor(255, 242, 242), QColor(255, 218, 218), QColor(225, 120, 120), QColor(200, 40, 40)},
    {QColor(250, 200, 200), QColor(255, 228, 228), QColor(200, 90, 90), QColor(180, 30, 30)},
}};

// --- strips and headings

QImage verticalStrip(int width, int height, const QColor& top, const QColor& bottom, const QColor& topLine,
                     const QColor& bottomLine)
{
    // No smoothing is set: the fills cover whole pixels, and the two edge lines are one-pixel
    // rectangles over the gradient.
    QImage image = canvas(width, height, Qt::white);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    p.fillRect(QRect(0, 0, width, 1), topLine);
    p.fillRect(QRect(0, height - 1, width, 1), bottomLine);
    return image;
}

QImage categoryHeading()
{
    QImage image =
        verticalStrip(203, 24, QColor(100, 164, 234), QColor(56, 120, 204), QColor(150, 196, 244), QColor(40, 96, 176));
    // The painter in verticalStrip has ended by now; an image takes one painter at a time.
    QPainter p(&image);
    smooth(p);
    // Draws a small list sign. Square and bar share a centre line in each row: 6.5 + 1.5 and 7 + 1
    // both give y 8, then 12 and 16.
    for (int i = 0; i < 3; ++i) {
        p.fillRect(QRectF(9, 6.5 + i * 4, 3, 3), Qt::white);
        p.fillRect(QRectF(14, 7 + i * 4, 8, 2), Qt::white);
    }
    const QString text = QStringLiteral("商品分类");
    p.setFont(artFont(14, true));
    p.setPen(QColor(30, 70, 140));
    p.drawText(QRect(29, 1, 170, 24), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.setPen(Qt::white);
    p.drawText(QRect(28, 0, 170, 24), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

QList<QImage> loadingFrames()
{
    QList<QImage> frames;
    const int count = 12;
    const QFont font = artFont(13);
    const QFontMetricsF fm(font);
    const QString base = QStringLiteral("正在加载");
    // Centred by the widest text, the one with three dots, so the words stand still while the dots
    // come and go.
    const qreal left = (197 - fm.horizontalAdvance(base + QStringLiteral("..."))) / 2;
    const QRectF track(24.5, 30.5, 148, 9);
    for (int i = 0; i < count; ++i) {
        QImage image = canvas(197, 47, Qt::white);
        QPainter p(&image);
        smooth(p);
        p.setFont(font);
        p.setPen(QColor(80, 80, 80));
        // Integer division holds each dot count for three frames: 0 to 2 show none, 3 to 5 one, 6
        // to 8 two, 9 to 11 three.
        const QString dots = QString(i / 3 % 4, u'.');
        p.drawText(QRectF(left, 5, 160, 20), Qt::AlignLeft | Qt::AlignVCenter, base + dots);
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, 4.5, 4.5);
        p.setPen(QPen(QColor(205, 211, 220), 1));
        p.setBrush(QColor(236, 239, 243));
        p.drawPath(trackPath);
        // Cuts off the block where it leaves the rounded track. The painter is new for each frame,
        // so the clip does not carry over to the next text.
        p.setClipPath(trackPath);
        const qreal block = 40;
        // The block starts just left of the track and moves 188 / 12, about 15.7 pixels, a frame.
        // At i = 0 it is hidden, and i = 12 would put it just past the right end, hidden again, so
        // the loop closes without a jump.
        const qreal x = track.left() - block + (track.width() + block) * i / count;
        QLinearGradient g(0, track.top(), 0, track.bottom());
        g.setColorAt(0, QColor(255, 170, 96));
        g.setColorAt(1, QColor(240, 100, 20));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(x, track.top(), block, track.height()), 4.5, 4.5);
        frames << image;
    }
    return frames;
}

// --- credit levels: 1-5 hearts, 6-10 diamonds, 11-15 crowns, 16-20 golden crowns

void creditSymbol(QPainter& p, int kind, const QRectF& cell)
{
    // The translation lets the shapes below use coordinates of a 16 x 16 cell, and the matching
    // restore keeps one symbol's offset from adding to the next.
    p.save();
    p.translate(cell.topLeft());
    QPainterPath shape;
    QColor top, bottom, outline;
    switch (kind) {
    case 0:
        shape = heart(QRectF(1, 1.5, 14, 13));
        top = QColor(255, 110, 110);
        bottom = QColor(224, 30, 40);
        outline = QColor(170, 20, 30);
        break;
    case 1:
        shape = polygon({{3.5, 2}, {12.5, 2}, {15.3, 6}, {8, 14.8}, {0.7, 6}});
        top = QColor(130, 196, 255);
        bottom = QColor(30, 110, 230);
        outline = QColor(20, 70, 170);
        break;
    default:
        // Kinds 2 and 3 share this crown and differ in colour alone.
        shape = polygon({{1.5, 12.5}, {1.5, 4.5}, {5, 8}, {8, 2.5}, {11, 8}, {14.5, 4.5}, {14.5, 12.5}});
        shape.addRect(QRectF(1.5, 12.8, 13, 2.4));
        shape = shape.simplified();
        if (kind == 2) {
            top = QColor(120, 168, 255);
            bottom = QColor(40, 80, 210);
            outline = QColor(25, 50, 150);
        } else {
            top = QColor(255, 228, 96);
            bottom = QColor(236, 160, 0);
            outline = QColor(170, 110, 0);
        }
        break;
    }
    QLinearGradient g(0, 1, 0, 15);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(outline, 0.9));
    p.setBrush(g);
    p.drawPath(shape);
    // Adds what the outline lacks: facet lines on the diamond, and a jewel on the crowns, white on
    // blue and red on gold.
    if (kind == 1) {
        p.setPen(QPen(QColor(255, 255, 255, 170), 0.8));
        p.drawLine(QPointF(1.5, 6), QPointF(14.5, 6));
        p.drawLine(QPointF(5.5, 2.3), QPointF(4.8, 6));
        p.drawLine(QPointF(4.8, 6), QPointF(8, 14));
        p.drawLine(QPointF(10.5, 2.3), QPointF(11.2, 6));
        p.drawLine(QPointF(11.2, 6), QPointF(8, 14));
    } else if (kind >= 2) {
        p.setPen(Qt::NoPen);
        p.setBrush(kind == 2 ? QColor(255, 255, 255) : QColor(220, 40, 40));
        p.drawEllipse(QPointF(8, 10.2), 1.3, 1.3);
    }
    p.restore();
}

// level must be 1 or more. Level 8 gives kind 7 / 5 = 1 and count 7 % 5 + 1 = 3, three diamonds in
// 48 x 16 pixels; level 5 is still five hearts. Level 0 would give a count of 0 and an empty
// image.
QImage creditPicture(int level)
{
    const int kind = (level - 1) / 5;
    const int count = (level - 1) % 5 + 1;
    QImage image = canvas(16 * count, 16, Qt::transparent);
    QPainter p(&image);
    smooth(p);
    for (int i = 0; i < count; ++i)
        creditSymbol(p, kind, QRectF(16 * i, 0, 16, 16));
    return image;
}

// --- item rows

QImage placeholder()
{
    QImage image = canvas(80, 80, QColor(242, 242, 242));
    QPainter p(&image);
    smooth(p);
    p.setPen(QPen(QColor(214, 214, 214), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, 79, 79));
    p.setPen(QPen(QColor(196, 196, 196), 2));
    p.drawRoundedRect(QRectF(23, 14, 34, 26), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(204, 204, 204));
    // Hills and sun keep inside the picture frame, whose 2 pixel line leaves x 24 to 56 and y 15
    // to 39 free.
    p.drawPath(polygon({{26, 37}, {34, 27}, {40, 33}, {44, 29}, {54, 37}}));
    p.drawEllipse(QPointF(48, 21), 3, 3);
    p.setFont(artFont(12));
    p.setPen(QColor(150, 150, 150));
    p.drawText(QRect(0, 48, 80, 20), Qt::AlignCenter, QStringLiteral("加载中"));
    return image;
}

// Stored as treedown.bmp. The same line colour at top and bottom closes the row on both sides.
QImage selectedRow()
{
    return verticalStrip(700, 84, QColor(238, 247, 255), QColor(212, 235, 255), QColor(176, 214, 246),
                         QColor(176, 214, 246));
}

// The one picture stored as PNG: its smoothed edges need partial alpha, which encode drops for the
// other formats.
QImage parentMark()
{
    QImage image = canvas(9, 9, Qt::transparent);
    QPainter p(&image);
    smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 120, 170));
    p.drawPath(polygon({{2.5, 1}, {7.5, 4.5}, {2.5, 8}}));
    return image;
}

} // namespace

QStringList skinEntryNames()
{
    QStringList names{QStringLiteral("config.ini"), QStringLiteral("shopclass.jpg"), QStringLiteral("t_top.bmp"),
                      QStringLiteral("img_clienttop.bmp"), QStringLiteral("load.gif")};
    for (const char* button : kSkinnedButtons)
        for (int state = 1; state <= 3; ++state)
            names << QStringLiteral("%1_%2.bmp").arg(QString::fromLatin1(button)).arg(state);
    for (int level = 1; level <= 20; ++level)
        names << QStringLiteral("%1.gif").arg(level);
    names << QStringLiteral("loadimg.jpg") << QStringLiteral("treedown.bmp");
    // Here the bare name is the normal state, _1 hovered and _2 pressed, one lower than for the
    // buttons above. Names such as 2.bmp and 2.gif differ by extension alone, so the extension
    // must stay part of the key.
    for (const char* row : {"2", "3", "4"})
        for (const char* suffix : {"", "_1", "_2"})
            names << QString::fromLatin1(row) + QString::fromLatin1(suffix) + QStringLiteral(".bmp");
    names << QStringLiteral("class_1.png");
    return names;
}

QList<SkinEntry> drawSkinEntries(const QByteArray& configIni)
{
    // Keyed by full file name. insert replaces an existing key, so of two pictures drawn under one
    // name the later would remain.
    QHash<QString, QByteArray> drawn;
    const auto bmp = [&](const QString& name, const QImage& image) {
        drawn.insert(name + u".bmp", encode(image, "BMP"));
    };

    drawn.insert(QStringLiteral("config.ini"), configIni);
    drawn.insert(QStringLiteral("shopclass.jpg"), encode(categoryHeading(), "JPEG", 95));
    bmp(QStringLiteral("t_top"),
        verticalStrip(700, 25, QColor(253, 253, 254), QColor(231, 235, 241), Qt::white, QColor(196, 205, 218)));
    bmp(QStringLiteral("img_clienttop"), toolbarBackground());
    GifOptions loading;
    loading.delayCentiseconds = 8;
    drawn.insert(QStringLiteral("load.gif"), encodeGif(loadingFrames(), loading));

    // These bitmaps carry no alpha, so the corners outside the rounding need a solid colour. This
    // one is near the middle of the t_top gradient; for red, (253 + 231) / 2 = 242.
    const QColor stripColour(241, 244, 248);
    for (int state = 1; state <= 3; ++state) {
        const bool pressed = state == 3;
        const size_t look = static_cast<size_t>(state - 1);
        const QString n = QString::number(state);
        for (const SortButtonLook& b : kSortButtons)
            bmp(QString::fromLatin1(b.name) + u'_' + n,
                textButton(QSize(b.width, 19), stripColour, kSortLooks[look], 2.5, QString::fromUtf8(b.caption),
                           artFont(12), pressed, upDownArrows, QSizeF(6, 11), true));
        bmp(u"B_sc_" + n,
            textButton(QSize(199, 36), QColor(240, 243, 247), kFavouriteLooks[look], 4, QStringLiteral("我的收藏"),
                       artFont(15, true), pressed, heartIcon, QSizeF(18, 16)));
        bmp(u"b_serch_" + n,
            textButton(QSize(106, 27), QColor(246, 247, 249), kOrangeLooks[look], 3, QStringLiteral("搜 索"),
                       artFont(14, true), pressed, magnifier, QSizeF(13, 13)));
        bmp(u"b_shop_" + n, textButton(QSize(73, 23), stripColour, kBackLooks[look], 3, QStringLiteral("返回"),
                                       artFont(13, true), pressed, leftArrow, QSizeF(12, 10)));
        // Toolbar buttons take the state number itself, not a look, because toolbarButton lays its
        // own plates over the bar.
        for (const ToolbarButtonLook& b : kToolbarButtons)
            bmp(QString::fromLatin1(b.name) + u'_' + n, toolbarButton(b, state));
    }

    GifOptions credit;
    // creditPicture paints on a transparent canvas, so the GIF has to keep that background clear.
    credit.transparent = true;
    for (int level = 1; level <= 20; ++level)
        drawn.insert(QStringLiteral("%1.gif").arg(level), encodeGif({creditPicture(level)}, credit));

    drawn.insert(QStringLiteral("loadimg.jpg"), encode(placeholder(), "JPEG", 92));
    bmp(QStringLiteral("treedown"), selectedRow());
    const QSize rowButton(58, 22);
    const QString suffixes[] = {QString(), QStringLiteral("_1"), QStringLiteral("_2")};
    // i counts from 0 here and serves as both suffix and look index, so pressed is 2, not 3 as in
    // the loop above.
    for (size_t i = 0; i < 3; ++i) {
        const bool pressed = i == 2;
        bmp(u'2' + suffixes[i],
            textButton(rowButton, Qt::white, kOrangeLooks[i], 3, QStringLiteral("去看看"), artFont(12, true), pressed));
        bmp(u'3' + suffixes[i], textButton(rowButton, Qt::white, kAddLooks[i], 3, QStringLiteral("收藏"), artFont(12),
                                           pressed, starIcon, QSizeF(11, 11)));
        bmp(u'4' + suffixes[i], textButton(rowButton, Qt::white, kRemoveLooks[i], 3, QStringLiteral("删除"),
                                           artFont(12), pressed, crossIcon, QSizeF(8, 8)));
    }
    drawn.insert(QStringLiteral("class_1.png"), encode(parentMark(), "PNG"));

    QList<SkinEntry> entries;
    for (const QString& name : skinEntryNames()) {
        // Catches a listed name that nothing was drawn for, such as a stem added to
        // kSkinnedButtons alone.
        const auto it = drawn.constFind(name);
        if (it == drawn.constEnd())
            throw TessalyError(QStringLiteral("No picture was drawn for %1").arg(name));
        entries.append(SkinEntry{name, it.value()});
    }
    // Every listed name was found by now, so a larger hash means a picture whose name is not
    // listed. One more toolbar button missing from kSkinnedButtons would give 85 drawn against 82
    // listed.
    if (entries.size() != drawn.size())
        throw TessalyError(QStringLiteral("More pictures were drawn than the archive holds"));
    return entries;
}
