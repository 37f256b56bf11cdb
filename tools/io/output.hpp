// Buffered writing to a file descriptor that stops at the first failure.
#pragma once

#include <cstddef>
#include <cstring>

namespace daduzozi_cli {

// Standard output through stdio would keep writing after a failed write
// (and flush again at exit), so that a closed pipe with SIGPIPE ignored, or
// a full disk, costs one failed write per buffer. This buffer remembers the
// first failure, and from then on writes nothing more; the printers check
// failed() to stop formatting as well.
class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(const char *bytes, size_t length);
    void write(const char *text) { write(text, std::strlen(text)); }
    void put(char byte) { write(&byte, 1); }

    bool failed() const { return error_ != 0; }

    // Writes out what is buffered. Returns 0, or the errno value of the first
    // failed write.
    int finish();

  private:
    void write_through(const char *bytes, size_t length);

    static constexpr size_t capacity = 1 << 16;
    int fd_;
    int error_ = 0;
    size_t used_ = 0;
    char buffer_[capacity];
};

// Levels below this depth are indented; deeper ones are not, so that the
// tree and JSON of a name with a million dots stay a constant factor of
// their input instead of growing with the square of its depth.
constexpr size_t indented_levels = 16;

// Two spaces per level, for at most indented_levels levels.
void write_indent(Output &out, size_t depth);

} // namespace daduzozi_cli
