/*
 * Encodes equally sized pictures as one GIF through giflib, with a single palette shared by all
 * frames. A first pass flattens the pixels and counts their colours; median cut then reduces these
 * to a palette, and every counted colour is mapped to its nearest entry. Only then does writing
 * start, since the screen descriptor carries the palette, and each frame goes out as rows of
 * palette indices. giflib hands its output to a callback that appends to the result array.
 */
#include "cli/gifwriter.h"

#include "store/errors.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <gif_lib.h>
#include <memory>
#include <vector>

namespace {

struct ColourCount {
    std::array<int, 3> rgb;
    quint64 count;
};

// Median cut: split the box whose colours spread widest (weighted by how many pixels it holds) at
// the pixel median of its widest channel, until there are enough boxes.
std::vector<QRgb> medianCut(std::vector<ColourCount> colours, int maxColours)
{
    std::vector<QRgb> palette;
    // Few enough colours are kept exactly, in their given order; no colours give an empty palette.
    if (static_cast<int>(colours.size()) <= maxColours) {
        for (const auto& c : colours)
            palette.push_back(qRgb(c.rgb[0], c.rgb[1], c.rgb[2]));
        return palette;
    }
    // A half-open range of colours. The boxes never overlap, so sorting inside one leaves the
    // others intact.
    struct Box {
        size_t begin, end;
    };
    std::vector<Box> boxes{{0, colours.size()}};
    // Starting at -1 means channel is set even when the range is 0; on a tie the lower channel
    // wins.
    const auto spread = [&](const Box& b, int& channel) {
        int best = -1;
        for (int ch = 0; ch < 3; ++ch) {
            int lo = 255, hi = 0;
            for (size_t i = b.begin; i < b.end; ++i) {
                lo = std::min(lo, colours[i].rgb[ch]);
                hi = std::max(hi, colours[i].rgb[ch]);
            }
            if (hi - lo > best) {
                best = hi - lo;
                channel = ch;
            }
        }
        return best;
    };
    while (static_cast<int>(boxes.size()) < maxColours) {
        int chosen = -1, chosenChannel = 0;
        double chosenScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2)
                continue;
            int channel = 0;
            const int range = spread(boxes[i], channel);
            quint64 population = 0;
            for (size_t k = boxes[i].begin; k < boxes[i].end; ++k)
                population += colours[k].count;
            // The square root damps the pixel count: range 99 with 400 pixels scores 100 * 20 =
            // 2000, range 49 with 10000 pixels scores 50 * 100 = 5000 and is split first.
            const double score = (range + 1.0) * std::sqrt(static_cast<double>(population));
            if (range > 0 && score > chosenScore) {
                chosenScore = score;
                chosen = static_cast<int>(i);
                chosenChannel = channel;
            }
        }
        if (chosen < 0)
            break;
        Box& box = boxes[static_cast<size_t>(chosen)];
        std::sort(
            colours.begin() + static_cast<std::ptrdiff_t>(box.begin),
            colours.begin() + static_cast<std::ptrdiff_t>(box.end),
            [&](const ColourCount& a, const ColourCount& b) { return a.rgb[chosenChannel] < b.rgb[chosenChannel]; });
        quint64 total = 0;
        for (size_t k = box.begin; k < box.end; ++k)
            total += colours[k].count;
        quint64 running = 0;
        size_t split = box.begin + 1;
        // Stops before the last colour so that neither half is empty. Counts 5, 1, 1 split after
        // the first colour, as 5 * 2 >= 7; counts 1, 1, 6 never reach half and split before the
        // last.
        for (size_t k = box.begin; k < box.end - 1; ++k) {
            running += colours[k].count;
            split = k + 1;
            if (running * 2 >= total)
                break;
        }
        // Copied and cut before push_back, which may move the boxes and leave the reference
        // dangling.
        const Box upper{split, box.end};
        box.end = split;
        boxes.push_back(upper);
    }
    for (const Box& b : boxes) {
        // Each box becomes the pixel-weighted mean of its colours: red 10 three times and red 20
        // once give 50 / 4 = 12.5, rounded to 13. No box is empty, so n is above 0.
        std::array<double, 3> sum{};
        double n = 0;
        for (size_t k = b.begin; k < b.end; ++k) {
            for (int ch = 0; ch < 3; ++ch)
                sum[static_cast<size_t>(ch)] += colours[k].rgb[ch] * static_cast<double>(colours[k].count);
            n += static_cast<double>(colours[k].count);
        }
        palette.push_back(qRgb(static_cast<int>(std::lround(sum[0] / n)), static_cast<int>(std::lround(sum[1] / n)),
                               static_cast<int>(std::lround(sum[2] / n))));
    }
    return palette;
}

// Squared distance with green weighted most: 10 steps off in green cost 400, in red 200. The first
// of equal entries wins.
int nearest(const std::vector<QRgb>& palette, QRgb c)
{
    int best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = qRed(c) - qRed(palette[i]);
        const long dg = qGreen(c) - qGreen(palette[i]);
        const long db = qBlue(c) - qBlue(palette[i]);
        const long d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// UserData is the array given to EGifOpen; returning the full length tells giflib that the write
// succeeded.
int writeToBytes(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// Closes the handle when an exception leaves encodeGif early. The result is dropped, as the first
// error is already on its way.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

[[noreturn]] void fail(int error)
{
    throw TessalyError(QStringLiteral("Cannot write a GIF picture: %1").arg(QString::fromUtf8(GifErrorString(error))));
}

} // namespace

QByteArray encodeGif(const QList<QImage>& frames, const GifOptions& options)
{
    if (frames.isEmpty())
        throw TessalyError(QStringLiteral("Cannot write a GIF picture without frames"));
    const QSize size = frames.first().size();
    // GIF stores width and height in 16 bits each.
    if (size.isEmpty() || size.width() > 0xFFFF || size.height() > 0xFFFF)
        throw TessalyError(QStringLiteral("Cannot write a GIF picture of that size"));

    // Flatten every frame to opaque colours or "transparent", then count the colours.
    constexpr QRgb kTransparent = 0x00000000;
    std::vector<std::vector<QRgb>> pixels;
    QHash<QRgb, quint64> histogram;
    for (const QImage& frame : frames) {
        if (frame.size() != size)
            throw TessalyError(QStringLiteral("Cannot write a GIF picture whose frames differ in size"));
        const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
        std::vector<QRgb> flat;
        flat.reserve(static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()));
        for (int y = 0; y < size.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                const QRgb p = line[x];
                const int a = qAlpha(p);
                // Alpha 127 turns transparent, 128 is blended. Transparent pixels stay out of the
                // histogram and so take no palette entry.
                if (options.transparent && a < 128) {
                    flat.push_back(kTransparent);
                    continue;
                }
                // Blends over white with rounding: black at alpha 128 gives (0 + 32385 + 127) /
                // 255 = 127. qRgb then sets alpha 255, so no blended colour can equal
                // kTransparent.
                const auto over = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
                const QRgb c = qRgb(over(qRed(p)), over(qGreen(p)), over(qBlue(p)));
                flat.push_back(c);
                ++histogram[c];
            }
        }
        pixels.push_back(std::move(flat));
    }

    std::vector<ColourCount> colours;
    colours.reserve(static_cast<size_t>(histogram.size()));
    for (auto it = histogram.cbegin(); it != histogram.cend(); ++it)
        colours.push_back({{qRed(it.key()), qGreen(it.key()), qBlue(it.key())}, it.value()});
    // A stable order, so the same pictures always give the same bytes.
    std::sort(colours.begin(), colours.end(), [](const ColourCount& a, const ColourCount& b) { return a.rgb < b.rgb; });
    // One of the 256 indices is kept back for transparency.
    const int usable = options.transparent ? 255 : 256;
    std::vector<QRgb> palette = medianCut(colours, usable);
    if (palette.empty())
        palette.push_back(qRgb(255, 255, 255)); // a picture that is all transparent
    const int transparentIndex = options.transparent ? static_cast<int>(palette.size()) : -1;
    // giflib accepts only powers of two as map sizes: 5 colours plus the transparent index need 6,
    // so 8. Unused entries stay white.
    int mapSize = 2;
    while (mapSize < static_cast<int>(palette.size()) + (options.transparent ? 1 : 0))
        mapSize *= 2;

    std::vector<GifColorType> map(static_cast<size_t>(mapSize), GifColorType{255, 255, 255});
    for (size_t i = 0; i < palette.size(); ++i)
        map[i] = GifColorType{static_cast<GifByteType>(qRed(palette[i])), static_cast<GifByteType>(qGreen(palette[i])),
                              static_cast<GifByteType>(qBlue(palette[i]))};
    // The palette search runs once per distinct colour instead of once per pixel.
    QHash<QRgb, int> index;
    for (const auto& c : colours) {
        const QRgb rgb = qRgb(c.rgb[0], c.rgb[1], c.rgb[2]);
        index.insert(rgb, nearest(palette, rgb));
    }

    QByteArray out;
    int error = 0;
    // Declared after out so that it is destroyed first: closing the handle can still write into
    // out.
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, writeToBytes, &error));
    if (!gif)
        fail(error);
    // The extensions below need GIF89a, and the version must be set before the screen descriptor
    // writes the header.
    EGifSetGifVersion(gif.get(), true);
    std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> colourMap(GifMakeMapObject(mapSize, map.data()),
                                                                           &GifFreeMapObject);
    if (!colourMap)
        throw TessalyError(QStringLiteral("Cannot write a GIF picture: no memory for its palette"));
    int bits = 1;
    while ((1 << bits) < mapSize)
        ++bits;
    if (EGifPutScreenDesc(gif.get(), size.width(), size.height(), bits, 0, colourMap.get()) == GIF_ERROR)
        fail(gif->Error);

    const bool animated = frames.size() > 1;
    if (animated) {
        static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        static const GifByteType loop[] = {1, 0, 0}; // sub-block 1, loop count 0: for ever
        if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif.get(), sizeof app, app) == GIF_ERROR ||
            EGifPutExtensionBlock(gif.get(), sizeof loop, loop) == GIF_ERROR ||
            EGifPutExtensionTrailer(gif.get()) == GIF_ERROR)
            fail(gif->Error);
    }
    std::vector<GifPixelType> line(static_cast<size_t>(size.width()));
    for (const auto& flat : pixels) {
        if (animated || options.transparent) {
            GraphicsControlBlock gcb{};
            // With transparency the old frame is cleared first, or it would show through the next
            // one; opaque frames cover it fully.
            gcb.DisposalMode = options.transparent ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
            gcb.UserInputFlag = false;
            gcb.DelayTime = animated ? options.delayCentiseconds : 0;
            gcb.TransparentColor = transparentIndex >= 0 ? transparentIndex : NO_TRANSPARENT_COLOR;
            GifByteType extension[4];
            const size_t length = EGifGCBToExtension(&gcb, extension);
            if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR)
                fail(gif->Error);
        }
        if (EGifPutImageDesc(gif.get(), 0, 0, size.width(), size.height(), false, nullptr) == GIF_ERROR)
            fail(gif->Error);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb p =
                    flat[static_cast<size_t>(y) * static_cast<size_t>(size.width()) + static_cast<size_t>(x)];
                // Flattened pixels have alpha 0 or 255 only, and every opaque one was counted, so
                // index has an entry for it.
                const bool clear = options.transparent && qAlpha(p) == 0;
                line[static_cast<size_t>(x)] = static_cast<GifPixelType>(clear ? transparentIndex : index.value(p));
            }
            if (EGifPutLine(gif.get(), line.data(), size.width()) == GIF_ERROR)
                fail(gif->Error);
        }
    }
    // EGifCloseFile frees the handle even when it fails, so ownership is given up first to avoid a
    // second close. It also writes the trailer, so out is complete only after this call, and the
    // error comes from the local variable.
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &error) == GIF_ERROR)
        fail(error);
    return out;
}
