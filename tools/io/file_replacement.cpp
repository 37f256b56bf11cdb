#include "file_replacement.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "diagnostics.hpp"
#include "output.hpp"

namespace daduzozi_cli {
namespace {

void report_error(const std::string &subject, int error) {
    report(subject.c_str(), std::strerror(error));
}

void refuse(const std::string &subject, const std::string &reason) {
    report(subject.c_str(), (reason + "; nothing changed").c_str());
}

const char replaced_meanwhile[] = "was replaced while it was being edited";

// What a signal may cut short must not leave files behind that block every
// later edit: the lock, and a file this edit created that holds nothing yet.
// The handler reads these with async-signal-safe calls only.
struct Removable {
    volatile sig_atomic_t armed = 0;
    char name[NAME_MAX + 1] = {};
};
int removal_directory = -1;
Removable removable_lock;
Removable removable_created_file;
const int cleanup_signals[] = {SIGHUP, SIGINT, SIGTERM};

extern "C" void remove_and_reraise(int signal_number) {
    for (Removable *entry : {&removable_lock, &removable_created_file})
        if (entry->armed)
            unlinkat(removal_directory, entry->name, 0);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// A signal ignored when the command started (nohup) stays ignored.
void install_cleanup_handlers() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int signal_number : cleanup_signals) {
        struct sigaction action {};
        if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action = {};
        action.sa_handler = remove_and_reraise;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

// Holds the cleanup signals back while a file is made or renamed and
// registered or unregistered, so that the handler never misses a file this
// edit made, nor removes one that by then is another edit's.
class CleanupSignalsHeld {
  public:
    CleanupSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : cleanup_signals)
            sigaddset(&held, signal_number);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    CleanupSignalsHeld(const CleanupSignalsHeld &) = delete;
    CleanupSignalsHeld &operator=(const CleanupSignalsHeld &) = delete;
    ~CleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

  private:
    sigset_t before_;
};

// Call with the cleanup signals held.
void arm(Removable &entry, int directory_fd, const std::string &name) {
    install_cleanup_handlers();
    removal_directory = directory_fd;
    std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
    entry.armed = 1;
}

// Makes `name` in the directory with exclusive create and registers it for
// removal on a signal, with the signals held so that none falls between the
// two. Returns 0 or the errno value.
int create_registered(int directory_fd, const std::string &name, int flags, mode_t mode,
                      Removable &entry, Descriptor &fd) {
    CleanupSignalsHeld held;
    fd.reset(openat(directory_fd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode));
    if (fd.get() < 0)
        return errno;
    arm(entry, directory_fd, name);
    return 0;
}

// A link is followed, so that the file it names is edited and the link
// stays a link; a link to nothing is not followed into a new file. Returns
// 0 or the errno value.
int resolve(const char *path, std::string &target) {
    struct stat status;
    bool found = lstat(path, &status) == 0;
    if (!found && errno != ENOENT)
        return errno;
    if (!found || !S_ISLNK(status.st_mode)) {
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

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO or pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

void refuse_not_regular(const char *shown, mode_t mode) {
    refuse(shown, std::string("not a regular file (") + kind_of(mode) + ")");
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

std::string with_unit(long long count, const char *unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// How long ago `made` was, in its largest whole unit.
std::string age_since(time_t made) {
    time_t now = std::time(nullptr);
    long long seconds = now > made ? static_cast<long long>(now - made) : 0;
    if (seconds >= 86400)
        return with_unit(seconds / 86400, "day");
    if (seconds >= 3600)
        return with_unit(seconds / 3600, "hour");
    if (seconds >= 60)
        return with_unit(seconds / 60, "minute");
    return with_unit(seconds, "second");
}

// The extended attribute names of `fd`, each ended by a NUL, as flistxattr
// gives them; none where the file system keeps none. Returns 0 or the errno
// value.
int attribute_names(int fd, std::string &names) {
    for (;;) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP ? 0 : errno;
        }
        names.resize(static_cast<size_t>(size));
        ssize_t got = flistxattr(fd, &names[0], names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE) // ERANGE: one was added meanwhile
            return errno;
    }
}

int attribute_value(int fd, const char *name, std::string &value) {
    for (;;) {
        ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return errno;
        value.resize(static_cast<size_t>(size));
        ssize_t got = fgetxattr(fd, name, &value[0], value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
}

bool listed(const std::string &names, const char *name) {
    for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1)
        if (std::strcmp(&names[at], name) == 0)
            return true;
    return false;
}

} // namespace

void Descriptor::reset(int fd) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

FileReplacement::~FileReplacement() {
    CleanupSignalsHeld held;
    if (created_) {
        // Made empty by this edit, under its lock, and never filled.
        struct stat now;
        if (fstatat(directory_fd_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == status_.st_dev && now.st_ino == status_.st_ino && now.st_size == 0)
            unlinkat(directory_fd_.get(), name_.c_str(), 0);
        removable_created_file.armed = 0;
    }
    if (lock_held_) {
        unlinkat(directory_fd_.get(), lock_name_.c_str(), 0);
        removable_lock.armed = 0;
    }
}

bool FileReplacement::prepare() {
    struct stat status;
    if (stat(shown_, &status) == 0 && !S_ISREG(status.st_mode)) {
        refuse_not_regular(shown_, status.st_mode);
        return false;
    }
    if (int error = resolve(shown_, target_)) {
        report_error(shown_, error);
        return false;
    }
    size_t slash = target_.rfind('/');
    directory_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    name_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    lock_name_ = name_ + ".lock";
    exists_ = lstat(target_.c_str(), &status) == 0;
    if (!exists_ && errno != ENOENT) {
        report_error(target_, errno);
        return false;
    }
    for (const std::string *path : {&target_, &directory_}) {
        if (path == &target_ && !exists_)
            continue;
        if (int error = check_writable(*path)) {
            report_error(*path, error);
            return false;
        }
    }
    directory_fd_.reset(open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory_fd_.get() < 0) {
        report_error(directory_, errno);
        return false;
    }
    return true;
}

bool FileReplacement::lock_and_read(InputBytes &bytes) {
    int error = create_registered(directory_fd_.get(), lock_name_, O_WRONLY, S_IRUSR | S_IWUSR,
                                  removable_lock, lock_fd_);
    lock_held_ = error == 0;
    if (!lock_held_) {
        if (error == EEXIST)
            report_held_lock();
        else
            report_error(target_ + ".lock", error);
        return false;
    }
    return open_file() && (!exists_ || read_file(bytes));
}

void FileReplacement::report_held_lock() {
    std::string subject = target_ + ".lock";
    struct stat lock;
    std::string exists = "exists";
    if (fstatat(directory_fd_.get(), lock_name_.c_str(), &lock, AT_SYMLINK_NOFOLLOW) == 0)
        exists += ", made " + age_since(lock.st_mtime) + " ago";
    report(subject.c_str(), (exists + ": another edit of the file is running, or one was cut "
                                      "short (remove it if none is running); nothing changed")
                                .c_str());
}

// Opened once, without following a link that took the name after it was
// resolved, and without waiting on a FIFO that took it.
bool FileReplacement::open_file() {
    file_fd_.reset(openat(directory_fd_.get(), name_.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file_fd_.get() < 0) {
        exists_ = false;
        if (errno == ENOENT)
            return true;
        if (errno == ELOOP)
            refuse(shown_, replaced_meanwhile);
        else
            report_error(shown_, errno);
        return false;
    }
    exists_ = true;
    if (fstat(file_fd_.get(), &status_) != 0) {
        report_error(shown_, errno);
        return false;
    }
    if (!S_ISREG(status_.st_mode)) {
        refuse_not_regular(shown_, status_.st_mode);
        return false;
    }
    return true;
}

bool FileReplacement::read_file(InputBytes &bytes) {
    int copy = fcntl(file_fd_.get(), F_DUPFD_CLOEXEC, 0);
    FILE *stream = copy < 0 ? nullptr : fdopen(copy, "rb");
    if (!stream) {
        if (copy >= 0)
            close(copy);
        report_error(shown_, errno);
        return false;
    }
    int error = read_open_stream(stream, bytes);
    std::fclose(stream);
    if (error != 0)
        report(shown_, error == ENOMEM ? out_of_memory : std::strerror(error));
    return error == 0;
}

bool FileReplacement::replace(std::string_view text) {
    return (exists_ || create_missing_file()) && write_lock(text) && keep_owner() &&
           keep_attributes() && keep_mode() && still_the_file_read() && rename_lock_over_file();
}

// Made empty, with the mode and attributes any new file of this directory
// gets (0666 less the umask, or the directory's default ACL), which the
// lock then takes over; never in place of a file that appeared meanwhile.
bool FileReplacement::create_missing_file() {
    int error = create_registered(directory_fd_.get(), name_, O_RDONLY,
                                  S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH,
                                  removable_created_file, file_fd_);
    created_ = error == 0;
    if (!created_) {
        if (error == EEXIST)
            refuse(shown_, "was created while it was being edited");
        else
            report_error(shown_, error);
        return false;
    }
    if (fstat(file_fd_.get(), &status_) != 0) {
        report_error(shown_, errno);
        return false;
    }
    return true;
}

bool FileReplacement::write_lock(std::string_view text) {
    Output out(lock_fd_.get());
    out.write(text.data(), text.size());
    if (int error = out.finish()) {
        report_error(target_ + ".lock", error);
        return false;
    }
    return true;
}

// Only root can give a file to another user; anyone else editing a file
// that is not theirs would make it theirs, and is refused. The lock has no
// set-id bit yet, so root never holds a set-id file of its own.
bool FileReplacement::keep_owner() {
    struct stat lock;
    if (fstat(lock_fd_.get(), &lock) != 0) {
        report_error(target_ + ".lock", errno);
        return false;
    }
    if ((lock.st_uid == status_.st_uid && lock.st_gid == status_.st_gid) ||
        fchown(lock_fd_.get(), status_.st_uid, status_.st_gid) == 0)
        return true;
    refuse(shown_,
           std::string("its owner and group cannot be kept (") + std::strerror(errno) + ")");
    return false;
}

// Every extended attribute of the file, POSIX ACLs (system.posix_acl_*)
// among them, and none that the lock got from the directory and the file
// did not have.
bool FileReplacement::keep_attributes() {
    std::string names, lock_names, value, lock_value;
    int error = attribute_names(file_fd_.get(), names);
    if (error == 0)
        error = attribute_names(lock_fd_.get(), lock_names);
    if (error != 0) {
        refuse(shown_, std::string("its extended attributes cannot be read (") +
                           std::strerror(error) + ")");
        return false;
    }
    for (size_t at = 0; at < lock_names.size(); at += std::strlen(&lock_names[at]) + 1) {
        const char *name = &lock_names[at];
        if (!listed(names, name) && fremovexattr(lock_fd_.get(), name) != 0) {
            refuse(shown_, std::string("the extended attribute ") + name +
                               " of a new file cannot be removed (" + std::strerror(errno) + ")");
            return false;
        }
    }
    for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const char *name = &names[at];
        error = attribute_value(file_fd_.get(), name, value);
        // One the lock already has alike (a security label, often) is not
        // set again, which could need a permission the editor lacks.
        if (error == 0 && listed(lock_names, name) &&
            attribute_value(lock_fd_.get(), name, lock_value) == 0 && lock_value == value)
            continue;
        if (error == 0 && fsetxattr(lock_fd_.get(), name, value.data(), value.size(), 0) != 0)
            error = errno;
        if (error != 0) {
            refuse(shown_, std::string("its extended attribute ") + name + " cannot be kept (" +
                               std::strerror(error) + ")");
            return false;
        }
    }
    return true;
}

// Set last: a change of owner clears set-id bits. The kernel drops the
// set-group-ID bit silently for a group the editor is not in.
bool FileReplacement::keep_mode() {
    mode_t mode = status_.st_mode & 07777;
    struct stat lock;
    if (fchmod(lock_fd_.get(), mode) != 0 || fstat(lock_fd_.get(), &lock) != 0) {
        report_error(target_ + ".lock", errno);
        return false;
    }
    if ((lock.st_mode & 07777) != mode) {
        refuse(shown_, "its mode cannot be kept");
        return false;
    }
    if (fsync(lock_fd_.get()) != 0) {
        report_error(target_ + ".lock", errno);
        return false;
    }
    return true;
}

bool FileReplacement::still_the_file_read() {
    struct stat now;
    if (fstatat(directory_fd_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == status_.st_dev && now.st_ino == status_.st_ino)
        return true;
    refuse(shown_, replaced_meanwhile);
    return false;
}

bool FileReplacement::rename_lock_over_file() {
    int closed = close(lock_fd_.get());
    lock_fd_.release();
    if (closed != 0) {
        report_error(target_ + ".lock", errno);
        return false;
    }
    {
        CleanupSignalsHeld held;
        if (renameat(directory_fd_.get(), lock_name_.c_str(), directory_fd_.get(), name_.c_str()) !=
            0) {
            report_error(target_ + ".lock", errno);
            return false;
        }
        lock_held_ = created_ = false;
        removable_lock.armed = removable_created_file.armed = 0;
    }
    // Without this the rename may be lost in a crash after exit status 0.
    if (fsync(directory_fd_.get()) != 0) {
        report(directory_.c_str(), (std::string("the file is replaced, but a crash may still undo "
                                                "it: syncing the directory failed (") +
                                    std::strerror(errno) + ")")
                                       .c_str());
        return false;
    }
    return true;
}

} // namespace daduzozi_cli
