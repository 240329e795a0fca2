#pragma once
#include "skin/zipfile.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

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

    // The credit picture of levels 1 to 20; null when the level has none or its picture is empty.
    const QImage* creditIcon(qint32 level) const;
    // The stand-by thumbnail; a null image when the archive has none.
    const QImage& placeholder();

private:
    struct CreditIcon {
        qint32 level = 0;
        GifPicture picture;
    };

    std::unique_ptr<ZipFile> m_archive;
    std::vector<CreditIcon> m_creditIcons;
    QImage m_placeholder;
    bool m_placeholderRead = false;
};
