/*
 * Moves a file or folder into a freedesktop.org Trash by renaming it, and separately deletes whole
 * trees for good. move_to_trash makes the path absolute, notes its device number and looks for a
 * Trash on that same device, because rename() cannot cross file systems. move_into then reserves a
 * name by creating the .trashinfo and renames the entry to the matching name in files/. Nothing is
 * kept between calls.
 */
#include "torrent/trash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only puts the working folder in front: "a/b" in /home/u gives "/home/u/a/b". "." and ".."
// components and links are not resolved, and the path comes back unchanged when getcwd fails.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// "/a/b" gives "/a" and "/a" gives "/". A path without a slash also gives "/", so a loop that
// climbs with this function always reaches "/" and can stop there.
std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Trailing slashes go first, otherwise "/a/b/" would give an empty name instead of "b".
std::string base_of(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Percent-escapes a path as a file: URL path does (RFC 2396); "/" stays.
std::string escape_path(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned so that one above 0x7f still gives an index from 0 to 15
    // when shifted; 0xE9 becomes "%E9".
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("/-_.!~*'()", c))
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A folder that is already there counts as made. lstat keeps a symbolic link to a folder from
// passing as one. On failure errno is left for the caller's message.
bool make_folder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For "/a/b/c" this makes /a, then /a/b, then /a/b/c. Results on the way are ignored: if a parent
// is really missing, the last call fails and reports it.
bool make_folders(const std::string& path, mode_t mode) {
    for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
        make_folder(path.substr(0, i), mode);
    return make_folder(path, mode);
}

// Looks at a link itself, not at its target, since the link is what a rename would move. -1 means
// that lstat failed, with the reason in errno.
dev_t device_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
}

// The device a folder is or would be on: that of its nearest existing folder.
dev_t intended_device_of(std::string path) {
    for (;;) {
        struct stat st;
        // Follows links, unlike device_of: a data folder that is a link counts as being on the
        // device it leads to.
        if (::stat(path.c_str(), &st) == 0)
            return st.st_dev;
        if (path == "/")
            return static_cast<dev_t>(-1);
        path = parent_of(path);
    }
}

// The mount point of the file system that holds `path`: the highest folder
// above it on the same device.
std::string top_dir_of(const std::string& path, dev_t dev) {
    // With /mnt/usb mounted and `path` /mnt/usb/a/b, the climb goes from /mnt/usb/a to /mnt/usb
    // and stops there, because /mnt has another device number.
    std::string top = parent_of(path);
    while (top != "/") {
        std::string up = parent_of(top);
        if (device_of(up) != dev)
            break;
        top = up;
    }
    return top;
}

// Moves `path` into the Trash folder `trash`. `info_path` is the Path value
// of the .trashinfo.
int move_into(const std::string& trash, const std::string& path, const std::string& info_path,
              std::string& error) {
    std::string files = trash + "/files";
    std::string info = trash + "/info";
    // Making files/ with all its parents also makes the Trash folder itself, so info/ needs only a
    // single mkdir.
    if (!make_folders(files, 0700) || !make_folder(info, 0700)) {
        error = "cannot make " + trash + ": " + std::strerror(errno);
        return 1;
    }
    char date[32];
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::string text =
        "[Trash Info]\nPath=" + escape_path(info_path) + "\nDeletionDate=" + date + "\n";

    std::string base = base_of(path);
    // The first try uses the plain name, later ones a number: "a.txt", "a.txt.2", "a.txt.3" and so
    // on up to ".9999".
    for (int n = 1; n < 10000; n++) {
        std::string name = n == 1 ? base : base + "." + std::to_string(n);
        std::string info_file = info + "/" + name + ".trashinfo";
        // Creating the .trashinfo exclusively reserves the name.
        int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = "cannot write " + info_file + ": " + std::strerror(errno);
            return 1;
        }
        bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // close() stands first so that it runs even after a failed write; its own result counts
        // because some file systems report a write error only then.
        written = ::close(fd) == 0 && written;
        std::string target = files + "/" + name;
        struct stat st;
        // rename() would silently replace a file already at the target, so the target must be
        // absent first.
        if (written && ::lstat(target.c_str(), &st) != 0 &&
            ::rename(path.c_str(), target.c_str()) == 0)
            return 0;
        // Saved before unlink, which may change errno. The unlink gives the reserved name back, so
        // that no .trashinfo stays behind without its entry.
        int e = errno;
        ::unlink(info_file.c_str());
        if (written && ::lstat(target.c_str(), &st) == 0)
            continue; // a stray entry in files/ without its info: take another name
        error = "cannot move into " + files + ": " + std::strerror(written ? e : EIO);
        return 1;
    }
    error = "no free name in " + files;
    return 1;
}

// The administrator's $topdir/.Trash/$uid, when $topdir/.Trash is a real
// folder with the sticky bit.
bool admin_trash_usable(const std::string& top) {
    struct stat st;
    std::string shared = top == "/" ? "/.Trash" : top + "/.Trash";
    return ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

// nftw reports a folder as FTW_DP once its contents have been visited, so rmdir finds it empty. An
// entry that has vanished meanwhile counts as removed; any other failure returns -1, which ends
// the walk.
int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
    int r = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
    return r == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

int move_to_trash(const std::string& given, std::string& error) {
    // An empty path names nothing; made absolute it would be the working folder.
    if (given.empty()) {
        error = "no path given";
        return 1;
    }
    std::string path = absolute(given);
    // With a slash at the end, lstat would follow a link to a folder instead of looking at the
    // link, and the wrong thing would be checked.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    dev_t dev = device_of(path);
    if (dev == static_cast<dev_t>(-1)) {
        error = path + ": " + std::strerror(errno);
        return 1;
    }

    std::string data_home;
    // A relative XDG_DATA_HOME is ignored and HOME is tried next. With neither usable, the home
    // Trash is skipped altogether.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
        data_home = x;
    else if (const char* h = std::getenv("HOME"); h && h[0])
        data_home = std::string(h) + "/.local/share";
    if (!data_home.empty()) {
        std::string home_trash = data_home + "/Trash";
        make_folders(home_trash, 0700);
        // A path on the home Trash's file system goes there or nowhere.
        if (intended_device_of(home_trash) == dev)
            return move_into(home_trash, path, path, error);
    }

    // Another file system: its own Trash at the top, with paths relative to it.
    std::string top = top_dir_of(path, dev);
    // The + 1 skips the slash after the top: /mnt/usb/a/b under /mnt/usb gives "a/b". The root
    // already ends in its slash, so there only one character is cut.
    std::string relative = top == "/" ? path.substr(1) : path.substr(top.size() + 1);
    std::string prefix = top == "/" ? "" : top;
    std::string uid = std::to_string(::getuid());
    // Any failure in this branch falls through to .Trash-$uid. `error` may then hold text from the
    // first attempt although the second succeeds, so callers must go by the return value.
    if (admin_trash_usable(top)) {
        std::string trash = prefix + "/.Trash/" + uid;
        if (make_folder(trash, 0700) && device_of(trash) == dev &&
            move_into(trash, path, relative, error) == 0)
            return 0;
    }
    std::string trash = prefix + "/.Trash-" + uid;
    if (!make_folder(trash, 0700)) {
        error = "cannot make " + trash + ": " + std::strerror(errno);
        return 1;
    }
    // A path that is itself a mount point ends here: top_dir_of starts at its parent, which lies
    // on another device, and the rename could not work.
    if (device_of(trash) != dev) {
        error = trash + " is on another file system";
        return 1;
    }
    return move_into(trash, path, relative, error);
}

int remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : 1;
    // A symbolic link to a folder takes this way too, so only the link goes.
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0 ? 0 : 1;
    // FTW_DEPTH visits contents before their folder, as remove_entry needs, and FTW_PHYS does not
    // follow links. 32 limits how many folders nftw holds open at once.
    return ::nftw(path.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : 1;
}
