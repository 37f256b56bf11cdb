/*
 * Buffers bytes for one file descriptor in a fixed array and passes them to write(2) when the
 * array would overflow, or at finish(). The first failure other than EINTR is kept, and after it
 * nothing more is written.
 */
#include "output.hpp"

#include <cerrno>
#include <unistd.h>

namespace daduzozi_cli {

void Output::write(const char *bytes, size_t length) {
    if (error_ != 0)
        return;
    // With 60000 bytes held, 10000 more exceed the 5536 left: the held bytes go out first, then
    // the 10000 are copied into the emptied array.
    if (length > capacity - used_) {
        write_through(buffer_, used_);
        used_ = 0;
        if (length >= capacity) {
            write_through(bytes, length);
            return;
        }
    }
    if (error_ == 0 && length != 0) {
        std::memcpy(buffer_ + used_, bytes, length);
        used_ += length;
    }
}

int Output::finish() {
    write_through(buffer_, used_);
    used_ = 0;
    return error_;
}

void Output::write_through(const char *bytes, size_t length) {
    while (length > 0 && error_ == 0) {
        ssize_t written = ::write(fd_, bytes, length);
        if (written < 0) {
            if (errno != EINTR)
                error_ = errno;
            // EINTR retries the same bytes; any other failure is kept in error_ and ends the loop.
            continue;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void write_indent(Output &out, size_t depth) {
    static const char spaces[] = "                                                                ";
    size_t count = 2 * depth;
    while (count > 0) {
        size_t chunk = count < sizeof spaces - 1 ? count : sizeof spaces - 1;
        out.write(spaces, chunk);
        count -= chunk;
    }
}

} // namespace daduzozi_cli
