#include "utils/siphash.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

namespace velmora::utils {
namespace {

// SipHash-2-4 checked against libsodium's; SipHash-1-3 is the same code with other round counts.
TEST(SipHash, TwoFourAgreesWithLibsodiumForEveryLengthAndSplit) {
    ASSERT_GE(sodium_init(), 0);
    unsigned char key[crypto_shorthash_siphash24_KEYBYTES];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    uint64_t k0 = 0, k1 = 0;
    for (int i = 7; i >= 0; --i) k0 = (k0 << 8) | key[i];
    for (int i = 15; i >= 8; --i) k1 = (k1 << 8) | key[i];
    std::string message;
    for (size_t length = 0; length < 40; ++length) {
        unsigned char expected_bytes[8];
        crypto_shorthash_siphash24(expected_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size(), key);
        uint64_t expected = 0;
        for (int i = 7; i >= 0; --i) expected = (expected << 8) | expected_bytes[i];
        for (size_t split = 0; split <= length; ++split) {
            SipHasher h(2, 4, k0, k1);
            h.write(message.substr(0, split));
            h.write(message.substr(split));
            EXPECT_EQ(h.finish(), expected) << length << "/" << split;
        }
        message.push_back(static_cast<char>(length * 13));
    }
}

// Python hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 its keys are 0:
//   PYTHONHASHSEED=0 python3 -c 'print(hash(b"abc"), hash(bytes(range(20))))'
TEST(SipHash, OneThreeMatchesPythonsBytesHash) {
    SipHasher abc(1, 3);
    abc.write("abc");
    EXPECT_EQ(static_cast<int64_t>(abc.finish()), -4594863902769663758LL);
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(static_cast<char>(i));
    SipHasher h(1, 3);
    h.write(twenty);
    EXPECT_EQ(static_cast<int64_t>(h.finish()), 7178233520606413056LL);
}

TEST(SipHash, OneThreeDiffersFromTwoFourAndWritesLittleEndianWords) {
    SipHasher a(1, 3), b(1, 3), c(2, 4);
    a.write_u64_le(0x0102030405060708ull);
    b.write(std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    c.write_u64_le(0x0102030405060708ull);
    EXPECT_EQ(a.finish(), b.finish());
    EXPECT_NE(a.finish(), c.finish());
}

}  // namespace
}  // namespace velmora::utils
