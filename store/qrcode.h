#pragma once
#include <QByteArray>
#include <QImage>

// The most bytes a QR code holds at the error correction used here (version 40, level M).
inline constexpr qsizetype kQrCodeMostBytes = 2331;

// A QR code of text (its bytes as they are, in byte mode) as a picture: dark modules on white, with the
// quiet zone of four modules around the code that readers need, each module scale × scale pixels. The
// error correction is level M, which a code shown on a screen and read by a phone's camera needs no
// more than. A null picture when the text is empty, too long for any QR code, or scale is not
// positive.
QImage qrCodePicture(const QByteArray& text, int scale);
