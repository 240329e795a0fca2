// The stored values' Base64 reader alone, and the writer's bytes read back.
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
    const QByteArray bytes = fuzzBytes(data, size);
    try {
        const QByteArray out = tessaly::base64DecodeStored(bytes);
        FUZZ_CHECK(out.size() <= bytes.size() / 4 * 3);
    } catch (const TessalyError&) {
    }
    // Any bytes written by the encoder read back unchanged.
    FUZZ_CHECK(tessaly::base64DecodeStored(tessaly::base64EncodeStored(bytes)) == bytes);
    return 0;
}
