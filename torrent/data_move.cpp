// Moving a torrent's data to another folder: a rename when it can, else a
// copy then a delete, reporting its progress as it goes.
#include "torrent/data_move.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "torrent/trash.h"

namespace {

// The path itself when it exists, else its nearest existing parent.
std::string existing_part(std::string path) {
    struct stat st;
    while (!path.empty() && ::lstat(path.c_str(), &st) != 0) {
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos)
            return ".";
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return path.empty() ? "." : path;
}

void make_folders(const std::string& path) {
    for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
        ::mkdir(path.substr(0, i).c_str(), 0777);
    ::mkdir(path.c_str(), 0777);
}

std::string error_text(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

int copy_file(const std::string& from, const std::string& to, mode_t mode, Cmove_progress& progress,
              std::string& problem) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        problem = error_text("cannot read", from);
        return 1;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        problem = error_text("cannot create", to);
        ::close(in);
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    int result = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = error_text("cannot read", from);
            result = 1;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t at = 0; at < n;) {
            ssize_t w = ::write(out, buffer.data() + at, static_cast<size_t>(n - at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                problem = error_text("cannot write", to);
                result = 1;
                break;
            }
            at += w;
        }
        if (result)
            break;
        progress.done += n;
    }
    // The mode the source had, whatever the umask made of the open's.
    if (!result && (::fchmod(out, mode & 07777) != 0 || ::fsync(out) != 0)) {
        problem = error_text("cannot write", to);
        result = 1;
    }
    if (::close(out) != 0 && !result) {
        problem = error_text("cannot write", to);
        result = 1;
    }
    ::close(in);
    return result;
}

int copy_tree(const std::string& from, const std::string& to, Cmove_progress& progress,
              std::string& problem) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        problem = error_text("cannot read", from);
        return 1;
    }
    if (S_ISREG(st.st_mode))
        return copy_file(from, to, st.st_mode, progress, problem);
    if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || ::symlink(target.substr(0, static_cast<size_t>(n)).c_str(), to.c_str())) {
            problem = error_text("cannot copy the link", from);
            return 1;
        }
        return 0;
    }
    if (!S_ISDIR(st.st_mode))
        return 0; // no torrent writes anything else
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) {
        problem = error_text("cannot create", to);
        return 1;
    }
    DIR* d = ::opendir(from.c_str());
    if (!d) {
        problem = error_text("cannot read", from);
        return 1;
    }
    int result = 0;
    while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (copy_tree(from + "/" + name, to + "/" + name, progress, problem)) {
            result = 1;
            break;
        }
    }
    ::closedir(d);
    return result;
}

} // namespace

int64_t tree_size(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return st.st_size;
    if (!S_ISDIR(st.st_mode))
        return 0;
    int64_t total = 0;
    DIR* d = ::opendir(path.c_str());
    if (!d)
        return 0;
    while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            total += tree_size(path + "/" + name);
    }
    ::closedir(d);
    return total;
}

int64_t free_space_at(const std::string& path) {
    struct statvfs s;
    if (::statvfs(existing_part(path).c_str(), &s) != 0)
        return -1;
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}

bool same_file_system(const std::string& path, const std::string& other) {
    struct stat a;
    struct stat b;
    return ::stat(existing_part(path).c_str(), &a) == 0 &&
           ::stat(existing_part(other).c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

int move_data(const std::string& from, const std::string& to, Cmove_progress& progress,
              std::string& problem) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return 0; // nothing written yet: the torrent only changes its place
    if (::lstat(to.c_str(), &st) == 0) {
        problem = to + " exists already";
        return 1;
    }
    size_t slash = to.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        make_folders(to.substr(0, slash));
    if (::rename(from.c_str(), to.c_str()) == 0) {
        int64_t size = tree_size(to);
        progress.total = size;
        progress.done = size;
        return 0;
    }
    if (errno != EXDEV) {
        problem = error_text("cannot move to", to);
        return 1;
    }
    int64_t size = tree_size(from);
    progress.total = size;
    int64_t room = free_space_at(to);
    if (room >= 0 && room < size) {
        problem = "not enough room at " + to + " (" + std::to_string(size) + " bytes needed, " +
                  std::to_string(room) + " free)";
        return 1;
    }
    if (copy_tree(from, to, progress, problem)) {
        remove_tree(to);
        return 1;
    }
    if (remove_tree(from) != 0)
        problem = "copied to " + to + ", but " + from + " could not be deleted";
    return 0;
}
