/*
 * Checks the 8-byte block cipher and its string wrappers against fixed known-answer vectors,
 * random round trips, single-bit sensitivity and input checks. Local helpers turn hex text into
 * raw bytes and back, and wrap EncipherBlock so that a test can encipher a copy of a block under a
 * 16-byte key. The string tests pin down the contract: EncryptStr pads to a multiple of 8 with a
 * fill byte the caller chooses and leaves the key unchanged. DecryptStr keeps that fill, so
 * callers must strip it themselves.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "dicom/util/UtilsCipher.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

// Reads two hex digits at a time. A trailing odd digit is dropped, so "abc" gives the single byte
// 0xab.
std::string FromHex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Output is lowercase with two digits per byte: byte 171 becomes "ab", from its high nibble 10 and
// its low nibble 11.
std::string ToHex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Key and block are taken by value, so the cipher works in place on copies and the caller's
// strings stay unchanged. The key must hold 16 bytes and the block 8.
std::string Enciphered(std::string key, std::string block) {
    EncipherBlock(reinterpret_cast<const uint8_t*>(key.data()), reinterpret_cast<uint8_t*>(block.data()));
    return block;
}

} // namespace

// Stored ciphertexts are bound to the tables: these vectors come from a
// separate model of the cipher and must never change.
TEST(Cipher, KnownAnswerBlocks) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"00000000000000000000000000000000", "0000000000000000", "3c3c8112f703b62e"},
        {"000102030405060708090a0b0c0d0e0f", "0001020304050607", "c5a26c9defc1f079"},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffff", "c3c37eed08fc49d1"},
    };
    for (const auto& c : cases) {
        const std::string key = FromHex(c.key);
        // Each vector is checked in both directions: enciphering the plain text, then deciphering
        // the stored ciphertext back to it.
        EXPECT_EQ(ToHex(Enciphered(key, FromHex(c.plain))), c.cipher) << c.key;
        std::string block = FromHex(c.cipher);
        DecipherBlock(reinterpret_cast<const uint8_t*>(key.data()), reinterpret_cast<uint8_t*>(block.data()));
        EXPECT_EQ(ToHex(block), c.plain) << c.key;
    }
}

TEST(Cipher, KnownAnswerStringsWithBlankFill) {
    const std::string key = "KorvaArchive2026";
    struct Case {
        std::string plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"", ""},
        {"password", "343c212ad6aafbdc"},  // 8 bytes: no fill
        {"Password-1234", "396b1d4dcdb37a33c3e914490089325a"},  // 13 bytes: 3 blanks
        {"Radiologia!", "15e55e2d728296a72b21e9daf5bc8f03"},
    };
    for (const auto& c : cases) {
        std::string s = c.plain;
        EncryptStr(s, key, ' ');
        EXPECT_EQ(ToHex(s), c.cipher) << c.plain;
        // DecryptStr leaves the fill in place, so the result is compared with the padded text
        // rather than the original.
        DecryptStr(s, key);
        std::string padded = c.plain;
        // The fill count is (8 - size % 8) % 8: 13 bytes get 3 blanks, while 8 bytes and 0 bytes
        // get none.
        padded.append((8 - padded.size() % 8) % 8, ' ');
        EXPECT_EQ(s, padded);
    }
}

TEST(Cipher, RoundTripOverRandomKeysAndTexts) {
    // A fixed seed makes the 500 cases the same on every run.
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 40);
    for (int n = 0; n < 500; ++n) {
        std::string key(16, '\0'), text(static_cast<size_t>(len(rng)), '\0');
        for (auto& ch : key) ch = static_cast<char>(byte(rng));
        for (auto& ch : text) ch = static_cast<char>(byte(rng));
        const uint8_t fill = static_cast<uint8_t>(byte(rng));
        const std::string keyBefore = key;
        std::string s = text;
        EncryptStr(s, key, fill);
        // Output rounds up to whole blocks: 13 bytes become (13 + 7) / 8 * 8 = 16, and an empty
        // text stays empty.
        ASSERT_EQ(s.size(), (text.size() + 7) / 8 * 8);
        ASSERT_EQ(key, keyBefore);
        DecryptStr(s, key);
        ASSERT_EQ(s.substr(0, text.size()), text);
        // The tail past the original text holds only the random fill byte, which can be any of the
        // 256 values, zero included.
        ASSERT_EQ(s.substr(text.size()), std::string(s.size() - text.size(), static_cast<char>(fill)));
    }
}

TEST(Cipher, EveryBitOfKeyAndBlockMatters) {
    const std::string key = "0123456789ABCDEF", block = "abcdefgh";
    const std::string base = Enciphered(key, block);
    std::set<std::string> seen{base};
    for (size_t bit = 0; bit < 128; ++bit) {
        std::string k = key;
        // Bit 13, for example, flips mask 1 << 5 in key byte 1.
        k[bit / 8] = static_cast<char>(k[bit / 8] ^ (1 << (bit % 8)));
        seen.insert(Enciphered(k, block));
    }
    for (size_t bit = 0; bit < 64; ++bit) {
        std::string b = block;
        b[bit / 8] = static_cast<char>(b[bit / 8] ^ (1 << (bit % 8)));
        seen.insert(Enciphered(key, b));
    }
    // One base ciphertext plus one per flipped bit gives 1 + 128 + 64 = 193 distinct outputs. So
    // no single flip leaves the ciphertext unchanged or collides with another flip.
    EXPECT_EQ(seen.size(), 1u + 128 + 64);
}

TEST(Cipher, RefusesBadKeysAndLengths) {
    // Key lengths 0, 15 and 17 fall on both sides of the required 16, and both directions must
    // refuse them.
    for (const size_t n : {0u, 15u, 17u}) {
        std::string s = "abc";
        EXPECT_EQ(test::ErrorMessage<EKorva>([&] { EncryptStr(s, std::string(n, 'k'), ' '); }),
                  "Key non \xC3\xA8 di 16 bytes")
            << n;
        std::string t(8, 'x');
        EXPECT_THROW(DecryptStr(t, std::string(n, 'k')), EKorva);
    }
    std::string s(12, 'x');
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { DecryptStr(s, std::string(16, 'k')); }),
              "Str da decriptare non ha una lunghezza multipla di 8 bytes");
    // A string refused for its length is left untouched.
    EXPECT_EQ(s, std::string(12, 'x'));
}
