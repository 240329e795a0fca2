// The resource archive opened from any bytes: list, extract every entry, load the pictures. The bytes
// live in a memory file reached through /proc, so no input touches the disk.
#include "fuzz/fuzzcommon.h"
#include "skin/zipfile.h"
#include "store/errors.h"

#include <QImage>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int fd = -1;
QString archivePath;
const QByteArray kPassword = QByteArrayLiteral("Pw-1234567890abcdef");
constexpr int kMaxEntries = 64; // enough to reach every code path, few enough to keep the pace

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzInitQt(argc, argv);
    fd = memfd_create("tessaly-fuzz-archive", 0);
    FUZZ_CHECK(fd >= 0);
    archivePath = QStringLiteral("/proc/self/fd/%1").arg(fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    std::unique_ptr<ZipFile> zip;
    try {
        zip = std::make_unique<ZipFile>(archivePath, kPassword);
    } catch (const TessalyError&) {
        return 0; // not an archive: refused with a message
    }
    const QStringList names = zip->entryNames();
    for (const QString& name : names.mid(0, kMaxEntries)) {
        QByteArray first, second;
        const bool ok = zip->extractBytes(name, first);
        // A second read gives the same answer.
        FUZZ_CHECK(zip->extractBytes(name, second) == ok);
        if (ok)
            FUZZ_CHECK(first == second);
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0)
            continue;
        const QString base = name.left(dot), suffix = name.mid(dot);
        QImage image;
        GifPicture gif;
        if (suffix == u".bmp")
            zip->loadBitmap(base, image);
        else if (suffix == u".gif")
            zip->loadGif(base, gif);
        else if (suffix == u".jpg")
            zip->loadJpeg(base, image);
        else if (suffix == u".png")
            zip->loadPng(base, image);
    }
    return 0;
}
