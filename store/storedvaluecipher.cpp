/*
 * Converts setting values between their stored text and plain bytes, with Base64 as the outer
 * layer and a keyed block cipher inside. decodeStoredBytes and encodeStoredBytes run both layers
 * and build a StoredValueCipher for each call, so the key setup is repeated every time. The
 * constructor boils the key down to two 32-bit parities, the only state cipherBlock reads;
 * decipher and encipher change nothing in the object, so one instance can serve many values. Bad
 * characters, an empty key, too little data and an impossible byte count all end in a
 * TessalyError.
 */
#include "store/storedvaluecipher.h"

#include "store/blowfishtables.h"
#include "store/errors.h"

#include <cstring>

namespace tessaly {

// A character's position here is its 6-bit value, so the order must not change.
static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

QByteArray base64DecodeStored(const QByteArray& text)
{
    // Built once, on the first call. All 256 slots are filled, so any unsigned char is a valid
    // index.
    static const std::array<int, 256> values = [] {
        std::array<int, 256> v{};
        v.fill(127);
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(kAlphabet[i])] = i;
        return v;
    }();
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    // A trailing partial group is not decoded: the grouping assumes whole groups of four.
    for (qsizetype g = 0; g + 4 <= text.size(); g += 4) {
        unsigned char c[4];
        std::uint32_t d[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = static_cast<unsigned char>(text[g + k]);
            if (c[k] < '+' || c[k] > 'z')
                throw TessalyError(QStringLiteral("Invalid Base64 Character"));
            d[k] = static_cast<std::uint32_t>(values[c[k]]);
        }
        // Four 6-bit values make up to three bytes: "TQ==" gives 19 and 16, so the first byte is
        // 76 | 1 = 77, 'M', and the '=' in third place ends the group. The mask is needed because
        // 127 has seven bits and spills past the byte.
        out.append(static_cast<char>(((d[0] << 2) | (d[1] >> 4)) & 0xFF));
        if (c[2] != '=') {
            out.append(static_cast<char>(((d[1] << 4) | (d[2] >> 2)) & 0xFF));
            if (c[3] != '=')
                out.append(static_cast<char>(((d[2] << 6) | d[3]) & 0xFF));
        }
    }
    // A group of fewer than four characters still has to be made of valid characters.
    for (qsizetype i = text.size() - text.size() % 4; i < text.size(); ++i) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch < '+' || ch > 'z')
            throw TessalyError(QStringLiteral("Invalid Base64 Character"));
    }
    return out;
}

QByteArray base64EncodeStored(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64Encoding);
}

// Blowfish's round function. The four S-boxes lie end to end in one array, at offsets 0, 256, 512
// and 768, and the additions wrap at 32 bits.
static std::uint32_t F(const std::array<std::uint32_t, 1024>& S, std::uint32_t x)
{
    return ((S[x >> 24] + S[256 + ((x >> 16) & 0xFF)]) ^ S[512 + ((x >> 8) & 0xFF)]) + S[768 + (x & 0xFF)];
}

StoredValueCipher::StoredValueCipher(const QByteArray& key)
{
    // Has to come before any key byte is read, since kb takes the index modulo the key size.
    if (key.isEmpty())
        throw TessalyError(QStringLiteral("Invalid file format"));
    std::array<std::uint32_t, 1024> S{};
    for (int i = 0; i < 256; ++i) {
        S[i] = blowfish_init::S0[i];
        S[256 + i] = blowfish_init::S1[i];
        S[512 + i] = blowfish_init::S2[i];
        S[768 + i] = blowfish_init::S3[i];
    }
    const auto kb = [&](qsizetype i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(key[i % key.size()]));
    };
    for (int i = 0; i < 18; ++i) {
        // Key bytes are packed high byte first. With a 16-byte key, entry 4 starts at j = 16 and
        // so takes up key byte 0 again.
        const qsizetype j = 4 * i;
        m_p[i] = blowfish_init::P[i] ^ ((kb(j) << 24) | (kb(j + 1) << 16) | (kb(j + 2) << 8) | kb(j + 3));
    }
    // The block function below runs the full rounds (S-boxes included) so that the key schedule is the
    // published one step for step; only the P-array's final state matters for the output.
    auto encipher = [&](std::uint32_t& L, std::uint32_t& R) {
        const std::uint32_t fl = F(S, L), fr = F(S, R);
        L ^= m_p[0];
        for (int i = 1; i <= 15; i += 2) {
            R ^= m_p[i] ^ fl;
            L ^= m_p[i + 1] ^ fr;
        }
        R ^= m_p[17];
    };
    // L and R carry over from call to call, through both loops. Since encipher reads m_p by
    // reference, entries already replaced feed into the ones that follow.
    std::uint32_t L = 0, R = 0;
    for (int i = 0; i < 18; i += 2) {
        encipher(L, R);
        m_p[i] = L;
        m_p[i + 1] = R;
    }
    for (int i = 0; i < 1024; i += 2) {
        encipher(L, R);
        S[i] = L;
        S[i + 1] = R;
    }
    // Must run after the last change to m_p. Both parities start at 0 from their initialisers, and
    // each gathers nine entries.
    for (int i = 0; i < 18; i += 2) {
        m_evenParity ^= m_p[i];
        m_oddParity ^= m_p[i + 1];
    }
}

static std::uint32_t readLE(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

static void writeLE(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Works in place on each half separately. XOR with the same parity twice restores the input, which
// is why decipher and encipher can both call it.
void StoredValueCipher::cipherBlock(std::uint8_t* block) const
{
    writeLE(block, readLE(block) ^ m_evenParity);
    writeLE(block + 4, readLE(block + 4) ^ m_oddParity);
}

QByteArray StoredValueCipher::decipher(const QByteArray& cipherText) const
{
    const qsizetype k = cipherText.size() / 8;
    if (k == 0)
        throw TessalyError(QStringLiteral("Invalid file format"));
    QByteArray out;
    out.reserve((k - 1) * 8 + 7);
    std::uint8_t block[8];
    // The last block is held back because it yields only the 0 to 7 bytes it counts. For 24 bytes,
    // k is 3: two blocks are copied whole, and the third adds at most 7 bytes.
    for (qsizetype b = 0; b < k - 1; ++b) {
        memcpy(block, cipherText.constData() + b * 8, 8);
        cipherBlock(block);
        out.append(reinterpret_cast<const char*>(block), 8);
    }
    memcpy(block, cipherText.constData() + (k - 1) * 8, 8);
    cipherBlock(block);
    // Only 0 to 7 is a valid count: anything else is a wrong key or damaged data.
    if (block[7] > 7)
        throw TessalyError(QStringLiteral("Invalid file format"));
    out.append(reinterpret_cast<const char*>(block), block[7]);
    return out;
}

QByteArray StoredValueCipher::encipher(const QByteArray& plainText) const
{
    const qsizetype whole = plainText.size() / 8;
    QByteArray out;
    out.reserve((whole + 1) * 8);
    std::uint8_t block[8];
    for (qsizetype b = 0; b < whole; ++b) {
        memcpy(block, plainText.constData() + b * 8, 8);
        cipherBlock(block);
        out.append(reinterpret_cast<const char*>(block), 8);
    }
    // A closing block is written even when nothing is left over: 8 plain bytes become 16, the
    // second block holding count 0. As r is at most 7, byte 7 is always free for the count.
    const int r = static_cast<int>(plainText.size() % 8);
    memset(block, 0, 8);
    memcpy(block, plainText.constData() + whole * 8, r);
    block[7] = static_cast<std::uint8_t>(r);
    cipherBlock(block);
    out.append(reinterpret_cast<const char*>(block), 8);
    return out;
}

QByteArray decodeStoredBytes(const QByteArray& stored, const QByteArray& key)
{
    const QByteArray cipherText = base64DecodeStored(stored);
    if (cipherText.size() < 8)
        throw TessalyError(QStringLiteral("Invalid file format"));
    return StoredValueCipher(key).decipher(cipherText);
}

// Five plain bytes fill one 8-byte block, which becomes 12 characters; decodeStoredBytes with the
// same key returns the five bytes.
QByteArray encodeStoredBytes(const QByteArray& plain, const QByteArray& key)
{
    return base64EncodeStored(StoredValueCipher(key).encipher(plain));
}

} // namespace tessaly
