#include "skin/skin.h"

#include "skin/zipreadahead.h"

Skin::Skin(const QString& archivePath, const QByteArray& password)
    : m_archive(std::make_unique<ZipFile>(archivePath, password))
{
    // The window reads nearly every entry while it is built, each costing a key derivation of its own:
    // they are read ahead on the other cores meanwhile (taken over when the program started it early).
    m_archive->readAhead(ZipReadAhead::defaultThreads(), ZipReadAhead::kDefaultMaxBytes);
    for (qint32 level = 1; level <= 20; ++level) {
        CreditIcon icon;
        icon.level = level;
        m_archive->loadGif(QString::number(level), icon.picture); // a failed load keeps an empty picture
        m_creditIcons.push_back(std::move(icon));
    }
}

const QImage* Skin::creditIcon(qint32 level) const
{
    for (const CreditIcon& icon : m_creditIcons)
        if (icon.level == level)
            return icon.picture.isNull() ? nullptr : &icon.picture.firstFrame;
    return nullptr;
}

const QImage& Skin::placeholder()
{
    // Decoded once and shared by every row that waits.
    if (!m_placeholderRead) {
        m_archive->loadJpeg(QStringLiteral("loadimg"), m_placeholder);
        m_placeholderRead = true;
    }
    return m_placeholder;
}
