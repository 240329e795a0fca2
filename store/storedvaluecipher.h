#pragma once
#include <QByteArray>
#include <array>
#include <cstdint>

// The stored form of enciphered setting values: one-line Base64 of a Blowfish-keyed block cipher in
// ECB mode whose last block carries the count of its plain bytes in byte 7.
namespace tessaly {

// Base64 decoding as the stored values were always read: every character must lie between '+' and
// 'z' (else "Invalid Base64 Character"); characters in that range outside the alphabet count as 127;
// '=' only shortens its own group, decoding goes on after it. Groups of four.
QByteArray base64DecodeStored(const QByteArray& text);
// Standard Base64, one line, '=' padding.
QByteArray base64EncodeStored(const QByteArray& bytes);

class StoredValueCipher {
public:
    // Key setup with Blowfish's initial tables; the key is used cyclically (16 bytes in practice).
    explicit StoredValueCipher(const QByteArray& key);

    // Deciphers n >= 8 bytes; bytes behind the last whole block are ignored. Throws TessalyError
    // "Invalid file format" below 8 bytes or when the last block's count byte is above 7.
    QByteArray decipher(const QByteArray& cipherText) const;
    // The inverse: 8 * (len / 8 + 1) bytes.
    QByteArray encipher(const QByteArray& plainText) const;

    // The block function on one 8-byte block (halves read little-endian). Both directions give the
    // same result: F of the entry values cancels out, leaving an XOR with the P-array's parities.
    void cipherBlock(std::uint8_t* block) const;

private:
    std::array<std::uint32_t, 18> m_p{};
    std::uint32_t m_evenParity = 0; // m_p[0] ^ m_p[2] ^ ... ^ m_p[16]
    std::uint32_t m_oddParity = 0;  // m_p[1] ^ m_p[3] ^ ... ^ m_p[17]
};

// Base64 decode, then decipher. The result is bytes in the site's code page.
QByteArray decodeStoredBytes(const QByteArray& stored, const QByteArray& key);
QByteArray encodeStoredBytes(const QByteArray& plain, const QByteArray& key);

} // namespace tessaly
