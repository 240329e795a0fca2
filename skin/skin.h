#pragma once
#include "skin/zipfile.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <memory>

// The program's skin: the password-protected resource archive (data/skin.isn) and the pictures read
// from it more than once, decoded once: the credit pictures and the picture a row shows while its
// thumbnail is on the way. Button and panel pictures are read from archive() as they are needed.
class Skin {
public:
    // Throws TessalyError when the archive is missing or is not a ZIP archive.
    Skin(const QString& archivePath, const QByteArray& password);
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    ZipFile& archive() { return *m_archive; }

    // Where a row draws its credit picture, beside its label and above the row's lower edge: the
    // program's own are at most 80 × 16.
    static constexpr QSize kCreditPlace{100, 24};

    // The credit picture of levels 1 to 20, read when first asked for and scaled down to
    // kCreditPlace when larger; null when the level has none or its picture is empty or too large.
    const QImage* creditIcon(qint32 level);
    // The stand-by thumbnail; a null image when the archive has none.
    const QImage& placeholder();

    // When the window first shows the archive's entry, as ZipReadAhead ranks it: 0 as it is built (and
    // anything not named below), 1 with its first rows (the credit pictures, the stand-by thumbnail,
    // the chosen row's background, the row buttons), 2 once the pointer comes over a picture button or
    // presses it (its hovered and pressed states). Each entry costs a key derivation of its own, so the
    // first paint does not wait for those it does not show.
    static int readingRank(const QString& entry);

private:
    static constexpr qint32 kCreditLevels = 20;
    struct CreditIcon {
        bool read = false;
        GifPicture picture;
    };

    std::unique_ptr<ZipFile> m_archive;
    std::array<CreditIcon, kCreditLevels> m_creditIcons;
    QImage m_placeholder;
    bool m_placeholderRead = false;
};
