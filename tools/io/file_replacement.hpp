// One file replaced in place by a new text, in a way that whoever else can
// write to its directory cannot turn against the user who runs the edit
// (root, often): the path is resolved once, and every later step acts
// through one open directory and one open file; only a regular file is read
// or replaced; the new file keeps the owner, group, mode and every extended
// attribute of the old one, or nothing is replaced; FILE.lock, which holds
// the new text until it is renamed over the file, is removed on every
// failure and on SIGHUP, SIGINT and SIGTERM; the rename is made durable.
// Linux calls (extended attributes); the Windows build does without it.
#pragma once

#include <string>
#include <string_view>

#include <sys/stat.h>

#include "input.hpp"

namespace daduzozi_cli {

// A file descriptor, closed with its owner.
class Descriptor {
  public:
    Descriptor() = default;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(-1); }

    int get() const { return fd_; }
    void reset(int fd);
    // Forgets the descriptor without closing it.
    void release() { fd_ = -1; }

  private:
    int fd_ = -1;
};

class FileReplacement {
  public:
    // `path` as the user gave it, which messages about the file name.
    explicit FileReplacement(const char *path) : shown_(path) {}
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;
    // Removes the lock, and a file this edit created but never filled.
    ~FileReplacement();

    // Resolves the path (a link to the file it names) and opens its
    // directory. Anything but a regular file or a missing one, and a file
    // or directory without write permission, is refused. False: reported.
    bool prepare();

    // Whether the file exists: after prepare, as first seen; after
    // lock_and_read, as read.
    bool exists() const { return exists_; }

    // Takes FILE.lock, then opens the file without following a link and
    // reads it through that descriptor (nothing when it does not exist).
    // False: reported.
    bool lock_and_read(InputBytes &bytes);

    // Makes `text` the file's content: creates the file when it did not
    // exist, writes the lock with the old file's owner, group, extended
    // attributes and mode, checks that the name still leads to the file that
    // was read, renames the lock over it and syncs the directory. False:
    // reported, and the file is as it was.
    bool replace(std::string_view text);

  private:
    bool open_file();
    bool read_file(InputBytes &bytes);
    bool create_missing_file();
    bool write_lock(std::string_view text);
    bool keep_owner();
    bool keep_attributes();
    bool keep_mode();
    bool still_the_file_read();
    bool rename_lock_over_file();
    void report_held_lock();

    const char *shown_;
    std::string target_;    // the path with a final link resolved
    std::string directory_; // its directory, as messages name it
    std::string name_;      // its last component
    std::string lock_name_; // name_ + ".lock"
    Descriptor directory_fd_;
    Descriptor file_fd_;
    Descriptor lock_fd_;
    struct stat status_ {};
    bool exists_ = false;
    bool lock_held_ = false;
    bool created_ = false; // the file did not exist and this edit made it
};

} // namespace daduzozi_cli
