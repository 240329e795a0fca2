#include "skin/skin.h"

#include "skin/zipreadahead.h"

Skin::Skin(const QString& archivePath, const QByteArray& password)
    : m_archive(std::make_unique<ZipFile>(archivePath, password))
{
    // The window reads the pictures of its first paint while it is built, each entry costing a key
    // derivation of its own: they are read ahead on the other cores meanwhile (taken over when the
    // program started it early), and the rest after them.
    m_archive->readAhead(ZipReadAhead::defaultThreads(), ZipReadAhead::kDefaultMaxBytes, &Skin::readingRank);
}

const QImage* Skin::creditIcon(qint32 level)
{
    if (level < 1 || level > kCreditLevels)
        return nullptr;
    CreditIcon& icon = m_creditIcons[static_cast<size_t>(level - 1)];
    if (!icon.read) {
        icon.read = true;
        m_archive->loadGif(QString::number(level), icon.picture, kCreditPlace); // a failed load keeps an empty picture
    }
    return icon.picture.isNull() ? nullptr : &icon.picture.firstFrame;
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

int Skin::readingRank(const QString& entry)
{
    const QString name = entry.toLower();
    // Credit pictures are named by their level and row buttons by a digit ("2.bmp", "3_1.bmp").
    if ((!name.isEmpty() && name.front().isDigit()) || name == u"loadimg.jpg" || name == u"treedown.bmp")
        return 1;
    if (name.endsWith(u"_2.bmp") || name.endsWith(u"_3.bmp"))
        return 2;
    return 0;
}
