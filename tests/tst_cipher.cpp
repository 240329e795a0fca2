/*
 * Checks the stored-value cipher and its Base64 text form with Qt Test. A local textbook Blowfish
 * is keyed from the shared initial tables and compared with published vectors, so a wrong table
 * entry shows up apart from faults in the cipher under test. The other tests run the project's own
 * functions under one fixed key: first the bare block function, then Base64 decoding, then the
 * whole path from plain bytes through framed blocks to text and back. Failure cases compare the
 * message that errorOf returns, which tells a bad character from a bad block layout.
 */
#include "store/blowfishtables.h"
#include "store/errors.h"
#include "store/storedvaluecipher.h"
#include "tests/errorof.h"

#include <QtTest>

using namespace tessaly;
using tessaly::test::errorOf;

namespace {

// Standard Blowfish on the same initial tables: a published test vector proves the tables.
class StandardBlowfish {
public:
    explicit StandardBlowfish(const QByteArray& key)
    {
        // Work on copies, since the key schedule below overwrites P and S while the shared tables
        // must stay as they are for the next key.
        for (int i = 0; i < 18; ++i)
            P[i] = blowfish_init::P[i];
        for (int i = 0; i < 256; ++i) {
            S[0][i] = blowfish_init::S0[i];
            S[1][i] = blowfish_init::S1[i];
            S[2][i] = blowfish_init::S2[i];
            S[3][i] = blowfish_init::S3[i];
        }
        int j = 0;
        // The key is repeated over 18 words, 72 bytes. With an 8-byte key, P[0] takes bytes 0-3,
        // P[1] bytes 4-7, and P[2] starts again at byte 0. The key must not be empty, because its
        // size is the divisor.
        for (int i = 0; i < 18; ++i) {
            quint32 w = 0;
            // Without the unsigned cast, a key byte such as 0xFF could sign-extend and the OR
            // would set the upper 24 bits of w.
            for (int k = 0; k < 4; ++k, ++j)
                w = (w << 8) | static_cast<unsigned char>(key[j % key.size()]);
            P[i] ^= w;
        }
        // l and r carry on from one call to the next, through P and then the four boxes. Each
        // encryption already uses the entries replaced before it, so the order of these loops is
        // part of the algorithm.
        quint32 l = 0, r = 0;
        for (int i = 0; i < 18; i += 2) {
            encrypt(l, r);
            P[i] = l;
            P[i + 1] = r;
        }
        for (auto& box : S)
            for (int i = 0; i < 256; i += 2) {
                encrypt(l, r);
                box[i] = l;
                box[i + 1] = r;
            }
    }
    void encrypt(quint32& l, quint32& r) const
    {
        for (int i = 0; i < 16; ++i) {
            l ^= P[i];
            r ^= F(l);
            std::swap(l, r);
        }
        // Undoes the swap of the sixteenth round, so that P[16] and P[17] go to the right halves.
        std::swap(l, r);
        r ^= P[16];
        l ^= P[17];
    }

private:
    quint32 F(quint32 x) const
    {
        // The additions wrap modulo 2^32, as Blowfish requires; the mix of sum, XOR and sum must
        // keep this grouping.
        return ((S[0][x >> 24] + S[1][(x >> 16) & 0xFF]) ^ S[2][(x >> 8) & 0xFF]) + S[3][x & 0xFF];
    }
    quint32 P[18];
    quint32 S[4][256];
};

const QByteArray kKey = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");

} // namespace

class TestCipher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void publishedBlowfishVectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipher");
        // Eric Young's published vectors.
        QTest::newRow("zeros") << QByteArray::fromHex("0000000000000000") << QByteArray::fromHex("0000000000000000")
                               << QByteArray::fromHex("4EF997456198DD78");
        QTest::newRow("ones") << QByteArray::fromHex("FFFFFFFFFFFFFFFF") << QByteArray::fromHex("FFFFFFFFFFFFFFFF")
                              << QByteArray::fromHex("51866FD5B85ECB8A");
        QTest::newRow("mixed") << QByteArray::fromHex("0123456789ABCDEF") << QByteArray::fromHex("1111111111111111")
                               << QByteArray::fromHex("61F9C3802281B096");
    }
    void publishedBlowfishVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipher);
        StandardBlowfish bf(key);
        // Blowfish vectors are written big-endian: for the "zeros" row l must end as 0x4EF99745
        // and r as 0x6198DD78.
        auto word = [](const QByteArray& b, int o) { return qFromBigEndian<quint32>(b.constData() + o); };
        quint32 l = word(plain, 0), r = word(plain, 4);
        bf.encrypt(l, r);
        QCOMPARE(l, word(cipher, 0));
        QCOMPARE(r, word(cipher, 4));
    }

    // The variant block function must equal running the rounds with F of the entry values.
    void blockFunctionIsTheXorOfPArrayParities()
    {
        const StoredValueCipher c(kKey);
        std::uint8_t zero[8] = {};
        c.cipherBlock(zero);
        std::uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        c.cipherBlock(block);
        // Enciphering zeros leaves the bare key mask in zero, so any other block must come out as
        // its own bytes XORed with that mask.
        for (int i = 0; i < 8; ++i)
            QCOMPARE(block[i], static_cast<std::uint8_t>((i + 1) ^ zero[i]));
        // Applying it twice gives the input back: enciphering and deciphering coincide.
        c.cipherBlock(block);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(int(block[i]), i + 1);
    }

    void base64Quirks_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("standard") << QByteArray("TWFu") << QByteArray("Man");
        QTest::newRow("one pad") << QByteArray("TWE=") << QByteArray("Ma");
        QTest::newRow("two pads") << QByteArray("TQ==") << QByteArray("M");
        // Padding ends only its own group of four: "TQ==" gives "M", then "TWFu" still gives
        // "Man".
        QTest::newRow("goes on after =") << QByteArray("TQ==TWFu") << QByteArray("MMan");
        // ',' lies in '+'..'z' but is not in the alphabet: value 127, cut to 8 bits.
        QTest::newRow("127 for others") << QByteArray(",,,,") << QByteArray::fromHex("FFFFFF");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void base64Quirks()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(base64DecodeStored(text), bytes);
    }

    void base64InvalidCharacters_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("space") << QByteArray("TW u");
        QTest::newRow("line break") << QByteArray("TWFu\nTWFu");
        // '{' and '*' are the direct neighbours of the range '+'..'z', so these two rows pin both
        // of its ends.
        QTest::newRow("above z") << QByteArray("TWF{");
        QTest::newRow("below +") << QByteArray("TWF*");
        QTest::newRow("high byte") << QByteArray("TWF\xC3");
    }
    void base64InvalidCharacters()
    {
        QFETCH(QByteArray, text);
        QCOMPARE(errorOf([&] { base64DecodeStored(text); }), QStringLiteral("Invalid Base64 Character"));
    }

    void roundTripEveryLength()
    {
        // Lengths 0 to 17 cover one, two and three blocks with both edges: 7 bytes still fit in 8,
        // while 8 bytes need 16. From i = 9 the pattern passes 0x7F, so high bytes are covered
        // too.
        for (int n = 0; n <= 17; ++n) {
            QByteArray plain;
            for (int i = 0; i < n; ++i)
                plain.append(char(0x41 + i * 7));
            const QByteArray stored = encodeStoredBytes(plain, kKey);
            QCOMPARE(base64DecodeStored(stored).size(), 8 * (n / 8 + 1));
            QCOMPARE(decodeStoredBytes(stored, kKey), plain);
        }
    }

    void lengthsFollowTheBlocks()
    {
        // 12 characters = one block = 0..7 bytes; 24 characters = two blocks = 8..15 bytes.
        QCOMPARE(encodeStoredBytes("abc", kKey).size(), 12);
        QCOMPARE(encodeStoredBytes("abcdefgh", kKey).size(), 24);
        QCOMPARE(decodeStoredBytes(encodeStoredBytes("abcdefgh", kKey), kKey), QByteArray("abcdefgh"));
    }

    void identicalBlocksGiveIdenticalCipherBlocks()
    {
        // Blocks are not chained: equal plain blocks at different positions encipher alike. The 16
        // letters fill two blocks, and the count byte falls in a third that is not compared.
        const QByteArray c = StoredValueCipher(kKey).encipher("ABCDEFGHABCDEFGH");
        QCOMPARE(c.mid(0, 8), c.mid(8, 8));
    }

    void trailingBytesBehindLastBlockAreIgnored()
    {
        QByteArray c = StoredValueCipher(kKey).encipher("hello world");
        // The 11 bytes encipher to 16, so three more make 19, which still holds just two whole
        // blocks.
        const QByteArray plain = StoredValueCipher(kKey).decipher(c + "xyz");
        QCOMPARE(plain, QByteArray("hello world"));
    }

    void invalidFormat_data()
    {
        QTest::addColumn<QByteArray>("stored");
        // These rows are valid Base64 but decode to fewer than 8 bytes, so there is no block to
        // take a count byte from.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("4 bytes") << QByteArray("QUJDRA==");
        QTest::newRow("7 bytes") << QByteArray("QUJDREVGRw==");
    }
    void invalidFormat()
    {
        QFETCH(QByteArray, stored);
        QCOMPARE(errorOf([&] { decodeStoredBytes(stored, kKey); }), QStringLiteral("Invalid file format"));
    }

    void countByteAboveSevenIsRejected()
    {
        // A block whose deciphered count byte is 0xFF: build it by enciphering such a frame.
        const StoredValueCipher c(kKey);
        // The eighth byte of the last block holds the number of data bytes, at most 7. The block
        // function is called directly because encipher writes a valid count itself; being its own
        // inverse, it yields a block that deciphers to exactly this frame.
        std::uint8_t frame[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xFF};
        c.cipherBlock(frame);
        const QByteArray stored = base64EncodeStored(QByteArray(reinterpret_cast<char*>(frame), 8));
        QCOMPARE(errorOf([&] { decodeStoredBytes(stored, kKey); }), QStringLiteral("Invalid file format"));
    }

    void wrongKeyGivesPlausibleTextOrFormatError()
    {
        const QByteArray stored = encodeStoredBytes("http://example.com/", kKey);
        const QByteArray other = QByteArray::fromHex("FFEEDDCCBBAA99887766554433221100");
        QByteArray plain;
        // The format has no key check, so a wrong key is noticed only when the count byte comes
        // out invalid. Either outcome passes; on an error plain stays empty, and the inequality
        // below still holds.
        const QString err = errorOf([&] { plain = decodeStoredBytes(stored, other); });
        QVERIFY(plain != "http://example.com/");
        QVERIFY(err.isEmpty() || err == QStringLiteral("Invalid file format"));
    }
};

QTEST_GUILESS_MAIN(TestCipher)
#include "tst_cipher.moc"
