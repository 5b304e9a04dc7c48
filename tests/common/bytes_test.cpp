/*
 * Checks the byte-order readers and writers against hand-made eight-byte arrays. It also checks
 * that a read running past the end throws a Truncated Error carrying the requested offset.
 */
#include <gtest/gtest.h>

#include <array>

#include "common/bytes.h"

using namespace th;

TEST(Bytes, ReadersTakeTheByteOrderTheyName) {
    const std::array<std::uint8_t, 8> b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(le16(b, 0), 0x0201);
    EXPECT_EQ(be16(b, 0), 0x0102);
    EXPECT_EQ(le32(b, 1), 0x05040302u);
    EXPECT_EQ(be32(b, 1), 0x02030405u);
    // be48 at offset 2 takes the six bytes 03 to 08, most significant first.
    EXPECT_EQ(be48(b, 2), 0x030405060708ull);
    EXPECT_EQ(le64(b, 0), 0x0807060504030201ull);
}

TEST(Bytes, WritersGiveExactBytes) {
    std::array<std::uint8_t, 8> b{};
    putLE32(b, 0, 0x11223344);
    putBE16(b, 4, 0xA1B2);
    // Writes 00 00 CA FE BA BE into bytes 2 to 7, overwriting bytes 4 and 5 from putBE16, so the
    // later write wins.
    putBE48(b, 2, 0x0000CAFEBABE);
    const std::array<std::uint8_t, 8> expect{0x44, 0x33, 0x00, 0x00, 0xCA, 0xFE, 0xBA, 0xBE};
    EXPECT_EQ(b, expect);
}

TEST(Bytes, ReadPastTheEndThrowsTruncatedWithTheOffset) {
    const std::array<std::uint8_t, 4> b{};
    try {
        (void)le32(b, 2);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Truncated);
        EXPECT_EQ(e.offset(), 2);
    }
    volatile std::size_t huge = SIZE_MAX;  // no overflow in the check
    // If the bounds check added the length to the offset, SIZE_MAX + 2 would wrap around to 1, yet
    // this read must still throw.
    EXPECT_THROW((void)le16(b, huge), Error);
}
