#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace quorvel::core {

namespace {

// An open descriptor, closed with its owner.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Confinement {
    bool active = false;
    std::string root;       // as the helper named it
    std::string canonical;  // the same with links resolved, as a client may name it too
    int fd = -1;            // opened once at start-up; every path is resolved beneath it
    bool pauseReads = false;
};
Confinement gHome;
std::atomic<bool> gOwnWalk{false};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The deepest directory tree a removal descends into.
constexpr int kMaxRemoveDepth = 256;

std::string refusal(const std::string& path)
{
    return "path " + path + " is outside the core's home " + gHome.root;
}

std::string failure(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// The path's part below the home ("" for the home itself), with "." and
// ".." taken out by the letter. Links are refused wherever they stand, so
// ".." by the letter names the same directory the kernel would reach; a
// path that climbs above the home, or does not start there, is refused.
std::optional<std::string> belowHome(const std::string& path)
{
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::nullopt;
    const std::string text = absolute.lexically_normal().string();
    for (const std::string* root : {&gHome.root, &gHome.canonical}) {
        if (root->empty()) continue;
        if (text == *root || text == *root + "/") return std::string();
        if (text.size() > root->size() && text.compare(0, root->size(), *root) == 0 && text[root->size()] == '/') {
            std::string rest = text.substr(root->size() + 1);
            while (!rest.empty() && rest.back() == '/') rest.pop_back();
            return rest;
        }
    }
    return std::nullopt;
}

std::vector<std::string> componentsOf(const std::string& relative)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) parts.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Opens `relative` (below the home, already free of "." and "..") with
// `flags`, following no link. openat2 lets the kernel hold us beneath the
// home; without it, one directory descriptor leads to the next. With
// `create`, missing directories on the way are made (the last component
// too when `flags` ask for a directory).
OwnedFd openBeneath(const std::string& relative, int flags, bool create = false)
{
    if (gHome.fd < 0) {
        errno = EXDEV;
        return OwnedFd();
    }
    if (relative.empty()) return OwnedFd(::openat(gHome.fd, ".", flags | O_CLOEXEC));
    if (!create && !gOwnWalk) {
        open_how how{};
        how.flags = uint64_t(flags | O_NOFOLLOW | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int fd = int(::syscall(SYS_openat2, gHome.fd, relative.c_str(), &how, sizeof how));
            if (fd >= 0 || errno != EAGAIN) {
                if (fd < 0 && errno == ENOSYS) {
                    gOwnWalk = true;
                    break;
                }
                return OwnedFd(fd);
            }
        }
        if (!gOwnWalk) return OwnedFd();
    }
    const auto parts = componentsOf(relative);
    OwnedFd dir(::openat(gHome.fd, ".", kDirFlags));
    for (size_t i = 0; dir.ok() && i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last && !(create && (flags & O_DIRECTORY)))
            return OwnedFd(::openat(dir.get(), parts[i].c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        int fd = ::openat(dir.get(), parts[i].c_str(), kDirFlags);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) return OwnedFd();
            fd = ::openat(dir.get(), parts[i].c_str(), kDirFlags);
        }
        dir = OwnedFd(fd);
    }
    return dir;
}

// A place for a file: the open directory it lies in, and its name there.
struct Place {
    OwnedFd dir;
    std::string name;
};

// None when the directory cannot be had: the reason in `err`, its number in
// `error` (0 for a refused path).
std::optional<Place> placeOf(const std::string& path, bool createDirectories, const char* what, std::string* err,
                             int* error)
{
    Place place;
    *error = 0;
    if (gHome.active) {
        const auto relative = belowHome(path);
        if (!relative || relative->empty()) {
            // The home itself is no file of the home.
            if (err) *err = refusal(path);
            return std::nullopt;
        }
        const auto slash = relative->rfind('/');
        place.name = slash == std::string::npos ? *relative : relative->substr(slash + 1);
        const std::string parent = slash == std::string::npos ? std::string() : relative->substr(0, slash);
        place.dir = openBeneath(parent, kDirFlags, createDirectories);
    } else {
        const std::filesystem::path p(path);
        place.name = p.filename().string();
        if (place.name.empty() || place.name == "." || place.name == "..") {
            *error = EINVAL;
            if (err) *err = failure(what, path, EINVAL);
            return std::nullopt;
        }
        std::string parent = p.parent_path().string();
        if (parent.empty()) parent = ".";
        std::error_code ec;
        if (createDirectories) std::filesystem::create_directories(parent, ec);
        place.dir = OwnedFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!place.dir.ok()) {
        *error = errno;
        if (err)
            *err = gHome.active && (*error == EXDEV || *error == ELOOP) ? refusal(path) : failure(what, path, *error);
        return std::nullopt;
    }
    return place;
}

OwnedFd openPath(const std::string& path, int flags, const char* what, std::string* err)
{
    OwnedFd fd;
    if (gHome.active) {
        const auto relative = belowHome(path);
        if (!relative) {
            if (err) *err = refusal(path);
            return fd;
        }
        fd = openBeneath(*relative, flags);
    } else {
        fd = OwnedFd(::open(path.c_str(), flags | O_CLOEXEC));
    }
    if (!fd.ok() && err) {
        const int error = errno;
        *err = gHome.active && (error == EXDEV || error == ELOOP) ? refusal(path) : failure(what, path, error);
    }
    return fd;
}

bool removeBelow(int dirFd, const char* name, int depth, const std::string& path, std::string* err)
{
    if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) {
        if (err) *err = failure("delete", path, errno);
        return false;
    }
    if (depth >= kMaxRemoveDepth) {
        if (err) *err = failure("delete", path, ELOOP);
        return false;
    }
    // A directory: emptied through its own descriptor (opened without
    // following a link), then removed from the one it lies in.
    const int fd = ::openat(dirFd, name, kDirFlags);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        if (err) *err = failure("delete", path, errno);
        return false;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        if (err) *err = failure("delete", path, errno);
        return false;
    }
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        ok = removeBelow(::dirfd(d), e->d_name, depth + 1, path + "/" + e->d_name, err) && ok;
    }
    ::closedir(d);
    if (ok && ::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        if (err) *err = failure("delete", path, errno);
        ok = false;
    }
    return ok;
}

}  // namespace

void setConfinement(const std::string& root, bool ownWalk, bool pauseReads)
{
    gHome.pauseReads = pauseReads;
    gHome.active = true;
    gHome.root = std::filesystem::path(root).lexically_normal().string();
    while (gHome.root.size() > 1 && gHome.root.back() == '/') gHome.root.pop_back();
    std::error_code ec;
    gHome.canonical = std::filesystem::canonical(gHome.root, ec).string();
    // Opened once: whatever the path names later, this directory is the home.
    gHome.fd = ::open(gHome.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    gOwnWalk = ownWalk;
}

namespace {

// Watches one directory of the home for names made, removed or moved in it,
// from before a file there is opened until its checks are done. Link counts
// and names can each be looked at only one at a time, and someone who may
// write in the home can add and remove a second name between any two
// looks; a name that did not change all along cannot have been played with.
class NameWatch {
public:
    NameWatch(int dirFd, std::string name) : name_(std::move(name))
    {
        fd_ = OwnedFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        const std::string dir = "/proc/self/fd/" + std::to_string(dirFd);
        watching_ = fd_.ok() && ::inotify_add_watch(fd_.get(), dir.c_str(),
                                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) >= 0;
        dirFd_ = dirFd;
    }
    bool watching() const { return watching_; }
    // True when the name stood still since the watch began.
    bool unchanged()
    {
        // A change that another process is making right now has already
        // taken the directory's lock and reports itself before letting go:
        // looking up a name nobody has waits for that lock, so every change
        // made before this point is in the queue after it.
        static std::atomic<unsigned long> barriers{0};
        const std::string unknown = ".quorvel-barrier-" + std::to_string(::getpid()) + "-" + std::to_string(++barriers);
        struct stat none {};
        (void)::fstatat(dirFd_, unknown.c_str(), &none, AT_SYMLINK_NOFOLLOW);
        alignas(inotify_event) char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno == EAGAIN;
            if (n == 0) return false;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) return false;
                if (e->len > 0 && name_ == e->name) return false;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    OwnedFd fd_;
    int dirFd_ = -1;
    std::string name_;
    bool watching_ = false;
};

}  // namespace

std::optional<std::string> readFile(const std::string& path, size_t limit, std::string* err, int64_t* mtime)
{
    // Not blocking: a FIFO planted under the name must not hold the core.
    constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    OwnedFd fd;
    std::optional<Place> place;
    std::optional<NameWatch> watch;
    const auto relative = gHome.active ? belowHome(path) : std::nullopt;
    if (relative && !relative->empty()) {
        // Confined: the file is opened in its directory, which is watched
        // from before the open.
        int error = 0;
        place = placeOf(path, false, "open", err, &error);
        if (!place) return std::nullopt;
        watch.emplace(place->dir.get(), place->name);
        if (!watch->watching()) {
            if (err) *err = failure("watch", path, errno);
            return std::nullopt;
        }
        fd = OwnedFd(::openat(place->dir.get(), place->name.c_str(), kReadFlags | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.ok()) {
            const int error = errno;
            if (err) *err = error == ELOOP ? refusal(path) : failure("open", path, error);
            return std::nullopt;
        }
    } else {
        fd = openPath(path, kReadFlags, "open", err);
        if (!fd.ok()) return std::nullopt;
    }
    if (gHome.active && gHome.pauseReads) ::raise(SIGSTOP);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (err) *err = "read " + path + ": not a regular file";
        return std::nullopt;
    }
    // A second name makes it a file that may lie anywhere else on the same
    // file system (where hard links are not protected, any file that can be
    // named): confined, only a file with its one name in the home is read.
    if (gHome.active && st.st_nlink != 1) {
        if (err) *err = "read " + path + ": the file has other links and may lie outside the core's home";
        return std::nullopt;
    }
    if (uint64_t(st.st_size) > limit) {
        if (err) *err = "read " + path + ": file too large";
        return std::nullopt;
    }
    if (mtime) *mtime = int64_t(st.st_mtim.tv_sec);
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (err) *err = failure("read", path, errno);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, size_t(n));
        if (data.size() > limit) {
            if (err) *err = "read " + path + ": file too large";
            return std::nullopt;
        }
    }
    // The one link counted above may have been counted while a file from
    // outside, linked in for the open, had its name in the home removed
    // again. What was read is answered only when the name was neither made,
    // removed nor moved since before the open, and still leads to this very
    // file with its one link: then that one link was the home's name all
    // along, and the file is no other's.
    if (watch) {
        if (gHome.pauseReads) ::raise(SIGSTOP);
        struct stat named {};
        if (::fstatat(place->dir.get(), place->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != st.st_dev || named.st_ino != st.st_ino || named.st_nlink != 1 || !watch->unchanged()) {
            if (err) *err = "read " + path + ": the file was given other links or names while it was read";
            return std::nullopt;
        }
    }
    return data;
}

bool writeFileAtomic(const std::string& path, std::string_view data, std::string* err)
{
    int error = 0;
    auto place = placeOf(path, true, "write", err, &error);
    if (!place) return false;
    const int dir = place->dir.get();
    const std::string tmp = place->name + ".tmp";
    // Whatever stands at the temporary name (a link someone planted) goes
    // first, and the new file is made afresh, so the write lands here.
    ::unlinkat(dir, tmp.c_str(), 0);
    OwnedFd out(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.ok()) {
        if (err) *err = failure("write", path, errno);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(out.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // A full disk must not replace the old file by a cut one.
    const bool written = done == data.size() && ::close(out.release()) == 0;
    if (!written) {
        if (err) *err = "write " + path + ": short write";
        ::unlinkat(dir, tmp.c_str(), 0);
        return false;
    }
    if (::renameat(dir, tmp.c_str(), dir, place->name.c_str()) != 0) {
        if (err) *err = failure("write", path, errno);
        ::unlinkat(dir, tmp.c_str(), 0);
        return false;
    }
    return true;
}

bool makeDirectories(const std::string& path, std::string* err)
{
    if (!gHome.active) {
        std::error_code ec;
        if (path.empty() || (!std::filesystem::create_directories(path, ec) && ec)) {
            if (err) *err = "create " + path + ": " + (ec ? ec.message() : "no path given");
            return false;
        }
        return true;
    }
    const auto relative = belowHome(path);
    if (!relative) {
        if (err) *err = refusal(path);
        return false;
    }
    if (openBeneath(*relative, kDirFlags, true).ok()) return true;
    const int error = errno;
    if (err) *err = error == EXDEV || error == ELOOP ? refusal(path) : failure("create", path, error);
    return false;
}

bool removeAll(const std::string& path, std::string* err)
{
    int error = 0;
    auto place = placeOf(path, false, "delete", err, &error);
    if (!place) return error == ENOENT; // nothing there to delete
    return removeBelow(place->dir.get(), place->name.c_str(), 0, path, err);
}

}  // namespace quorvel::core
