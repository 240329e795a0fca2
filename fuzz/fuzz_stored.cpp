// Stored setting values as the settings decode them, with a fixed 16-byte key.
#include "fuzz/fuzzcommon.h"
#include "store/errors.h"
#include "store/storedvaluecipher.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QByteArray key = QByteArray::fromHex("0123456789ABCDEF0F1E2D3C4B5A6978");
    const QByteArray stored = fuzzBytes(data, size);
    QByteArray plain;
    try {
        plain = tessaly::decodeStoredBytes(stored, key);
    } catch (const TessalyError&) {
        return 0; // the message goes to the error box; nothing else may escape
    }
    // Whatever decodes also encodes, and back to the same bytes.
    FUZZ_CHECK(plain.size() <= stored.size());
    const QByteArray again = tessaly::encodeStoredBytes(plain, key);
    FUZZ_CHECK(tessaly::decodeStoredBytes(again, key) == plain);
    return 0;
}
