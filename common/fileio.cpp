#include "common/fileio.h"

#include <unistd.h>

#include <cerrno>

#include "common/error.h"

namespace th {

std::size_t preadFull(int fd, MutableByteSpan out, std::uint64_t offset, const std::string& path) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw systemError(errno, path, static_cast<std::int64_t>(offset + done));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void pwriteFull(int fd, ByteSpan in, std::uint64_t offset, const std::string& path) {
    std::size_t done = 0;
    while (done < in.size()) {
        ssize_t n = ::pwrite(fd, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw systemError(errno, path, static_cast<std::int64_t>(offset + done));
        }
        if (n == 0)
            throw Error(ErrorCode::Io, "Запись не выполнена: " + path, path,
                        static_cast<std::int64_t>(offset + done));
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace th
