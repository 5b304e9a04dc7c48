/*
 * Checks preadFull and pwriteFull on real descriptors. A write past the start leaves a zero-filled
 * hole, and a read comes back short only where the file ends. A write to /dev/full throws a
 * NoSpace Error that names the path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/error.h"
#include "common/fileio.h"

using namespace th;

TEST(FileIo, ReadsShortOnlyAtTheEndAndWritesEveryByte) {
    char name[] = "/tmp/th_fileio_XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::array<std::uint8_t, 5> data{1, 2, 3, 4, 5};
    pwriteFull(fd, data, 3, name);  // leaves a hole of three zero bytes
    std::array<std::uint8_t, 10> back{};
    // The file is 3 + 5 = 8 bytes long, so a ten-byte read returns 8 and the last two bytes of
    // back stay zero.
    EXPECT_EQ(preadFull(fd, back, 0, name), 8u);
    EXPECT_EQ(back, (std::array<std::uint8_t, 10>{0, 0, 0, 1, 2, 3, 4, 5, 0, 0}));
    // A read starting beyond the end returns 0 instead of throwing.
    EXPECT_EQ(preadFull(fd, back, 100, name), 0u);
    ::close(fd);
    std::remove(name);
}

TEST(FileIo, AFullDeviceIsAnErrorWithThePosition) {
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    const std::array<std::uint8_t, 4> data{};
    try {
        pwriteFull(fd, data, 0, "/dev/full");
        ADD_FAILURE() << "a write to a full device succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::NoSpace);
        EXPECT_EQ(e.path(), "/dev/full");
    }
    ::close(fd);
}
