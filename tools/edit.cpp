#include "edit.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "edit_text.hpp"
#include "escaped_text.hpp"
#include "input.hpp"
#include "output.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {
namespace {

void report_error(const std::string &subject, int error) {
    report(subject.c_str(), std::strerror(error));
}

// One line, as a compiler names a place: FILE:LINE:COLUMN, why, and the
// kind of the `check` finding there in brackets. The message may quote any
// bytes of the file, so it is escaped like the file's name.
void report_refusal(const char *shown, std::string_view text, const EditResult &refusal) {
    tovik::text_place place = tovik::line_counter(text).at(refusal.offset);
    std::string where =
        std::string(shown) + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
    Output err(STDERR_FILENO);
    err.write("daduzozi: ");
    write_escaped(err, where.data(), where.size());
    err.write(": ");
    write_escaped(err, refusal.message.data(), refusal.message.size());
    if (refusal.kind) {
        err.write(" [");
        err.write(refusal.kind);
        err.put(']');
    }
    err.write("; nothing changed\n");
    err.finish();
}

// A link is followed, so that the file it names is edited and the link
// stays a link. Returns 0 or the errno value.
int resolve(const char *path, std::string &target) {
    struct stat status;
    if (lstat(path, &status) != 0)
        return errno;
    if (!S_ISLNK(status.st_mode)) {
        target = path;
        return 0;
    }
    char *resolved = realpath(path, nullptr);
    if (!resolved)
        return errno;
    target = resolved;
    std::free(resolved);
    return 0;
}

std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Root may write where no write permission is granted; an edit in place
// does not, so that a file or directory made read-only on purpose stays as
// it is. Returns 0 or the errno value.
int check_writable(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return errno;
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return EACCES;
    return access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

// FILE.lock, made with exclusive create as git makes its locks, so that two
// edits of one file cannot both go ahead and lose one of their changes.
// The new text is written into it and it is renamed over the file; on every
// other path it is removed.
class LockFile {
  public:
    explicit LockFile(std::string path) : path_(std::move(path)) {}
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;
    ~LockFile() {
        if (fd_ >= 0)
            close(fd_);
        if (held_)
            unlink(path_.c_str());
    }

    const std::string &path() const { return path_; }

    // Returns 0 or the errno value (EEXIST: another edit holds it).
    int take() {
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd_ < 0)
            return errno;
        held_ = true;
        return 0;
    }

    // Writes `text` with the permission bits `mode`, durably, and renames
    // the lock over `target`. Returns 0 or the errno value.
    int commit(const std::string &target, const std::string &text, mode_t mode) {
        Output out(fd_);
        out.write(text.data(), text.size());
        if (int error = out.finish())
            return error;
        if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0)
            return errno;
        int closed = close(fd_);
        fd_ = -1;
        if (closed != 0 || rename(path_.c_str(), target.c_str()) != 0)
            return errno;
        held_ = false;
        return 0;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
};

const char lock_exists[] = "exists: another edit of the file is running, or one was cut short "
                           "(remove it if none is running); nothing changed";

// Reads, edits and replaces `target` under its lock. `shown` is the name
// the user gave, for messages about the file.
ExitStatus edit_locked(const std::string &target, const char *shown, const EditRequest &request) {
    struct stat status;
    if (stat(target.c_str(), &status) != 0) {
        report_error(shown, errno);
        return exit_failure;
    }
    LockFile lock(target + ".lock");
    if (int error = lock.take()) {
        if (error == EEXIST)
            report(lock.path().c_str(), lock_exists);
        else
            report_error(lock.path(), error);
        return exit_failure;
    }
    InputBytes bytes;
    if (!read_input_or_report(target.c_str(), bytes, shown))
        return exit_failure;
    std::string_view old_text(bytes.data(), bytes.size());
    EditResult result = edit_text(old_text, request);
    if (result.outcome == EditOutcome::not_found)
        return exit_not_found;
    if (result.outcome == EditOutcome::refused) {
        report_refusal(shown, old_text, result);
        return exit_failure;
    }
    if (result.text == old_text)
        return exit_ok;
    if (int error = lock.commit(target, result.text, status.st_mode & 07777)) {
        report_error(lock.path(), error);
        return exit_failure;
    }
    return exit_ok;
}

ExitStatus edit_file(const Options &options) {
    const char *file = options.files[0];
    if (is_standard_input(file)) {
        report(file, "standard input cannot be edited in place");
        return exit_failure;
    }
    std::string target;
    if (int error = resolve(file, target)) {
        report_error(file, error);
        return exit_failure;
    }
    for (const std::string &path : {target, directory_of(target)}) {
        if (int error = check_writable(path)) {
            report_error(path, error);
            return exit_failure;
        }
    }
    EditRequest request;
    request.name = options.name;
    if (options.value)
        request.value = options.value;
    request.under = options.under ? options.under : "";
    request.replace = options.replace;
    request.all = options.all;
    return edit_locked(target, file, request);
}

} // namespace

ExitStatus run_edit(const Options &options) {
    try {
        return edit_file(options);
    } catch (const std::bad_alloc &) {
        report(options.files[0], out_of_memory);
        return exit_failure;
    }
}

} // namespace daduzozi_cli
