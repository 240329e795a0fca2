#pragma once
#include <QByteArray>
#include <QImage>
#include <QList>

// GIF files written with giflib, since Qt reads GIF but does not write it. Every frame covers the
// whole picture; all frames share one palette of at most 256 colours, chosen by median cut.
struct GifOptions {
    int delayCentiseconds = 10; // between frames of an animation
    // Pixels less than half opaque become the one transparent index; the rest are laid on white.
    bool transparent = false;
};

// Throws TessalyError when the frames are empty or of different sizes, or giflib fails. More than
// one frame gives an animation that loops for ever (NETSCAPE2.0 extension).
QByteArray encodeGif(const QList<QImage>& frames, const GifOptions& options = {});
