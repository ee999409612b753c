/*
 * Encrypts single passwords with AES-256-GCM and manages the key file they depend on.
 * load_account_key reads the key, creating it on first use; its result is then handed to
 * protect_password and unprotect_password, which touch no files. The bound text given when opening
 * a field must equal the one given when it was made.
 */
#include "tracker/accounts_protection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both lengths are part of the stored layout: changing either would make existing fields
// unreadable. With the 8-byte marker, a 10-byte password takes 8 + 12 + 10 + 16 = 46 bytes.
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;

struct Ccipher_deleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ccipher = std::unique_ptr<EVP_CIPHER_CTX, Ccipher_deleter>;

// Makes every missing folder of `path` (its last component excluded), 0700.
void make_parent_folders(const std::string& path) {
    // Starting at 1 skips the root slash: "/a/b/key" makes /a and /a/b. Failure is not reported
    // here; create_key notices it when mkstemp fails.
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/')
            continue;
        std::string folder = path.substr(0, i);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

// 0 when read, 2 when there is no file, 1 for anything else. The difference matters because
// load_account_key makes a key only on 2, so an existing file it cannot use is never replaced.
// O_NOFOLLOW makes a symbolic link count as unusable.
int read_key(const std::string& path, std::string& key) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 2 : 1;
    struct stat st;
    int result = 1;
    // Checks the opened file rather than the path, so the file tested is the one read. `key` is
    // set only after a full read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == account_key_size) {
        // Only the user may read the key: tighten a file that others can read.
        if ((st.st_mode & 077) != 0 && st.st_uid == geteuid())
            fchmod(fd, 0600);
        std::string bytes(account_key_size, '\0');
        if (read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
            key = bytes;
            result = 0;
        }
    }
    close(fd);
    return result;
}

// Writes a new key to a temporary file and links it into place, so that no
// reader ever sees half a key and two engines starting at once agree on one.
int create_key(const std::string& path) {
    make_parent_folders(path);
    unsigned char bytes[account_key_size];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return 1;
    // The temporary file sits in the same folder as the key because a hard link cannot cross file
    // systems.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return 1;
    fchmod(fd, 0600);
    // fsync comes before the link, so the final name is not given to contents that have yet to
    // reach the disk.
    bool written =
        write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) && fsync(fd) == 0;
    close(fd);
    // A plain memset of a buffer that is not used again could be removed by the compiler; this
    // call is not.
    OPENSSL_cleanse(bytes, sizeof bytes);
    // Unlike rename, link fails when the name exists, so a key already in place is not overwritten
    // and the passwords protected under it still open.
    int result = written && link(temp.c_str(), path.c_str()) == 0 ? 0 : 1;
    if (result && errno == EEXIST)
        result = 0; // another process made it first: use that one
    unlink(temp.c_str());
    return result;
}

} // namespace

// The marker alone decides: a field cut short after it is a damaged protected
// field (it reads as an empty password), not a plain one.
bool is_protected_field(std::string_view field) {
    return field.substr(0, protected_marker.size()) == protected_marker;
}

std::string default_account_key_path() {
    if (const char* e = std::getenv("HARVANE_ACCOUNTS_KEY"); e && *e)
        return e;
    std::string base;
    // A relative XDG_CONFIG_HOME is passed over. Without HOME as well, the path is relative to the
    // working folder.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        base = ".";
    return base + "/harvane/accounts.key";
}

int load_account_key(const std::string& path, std::string& key) {
    int r = read_key(path, key);
    if (r != 2)
        return r;
    if (create_key(path))
        return 1;
    // Reads the file back even after making it: if another process was first, the key in the file
    // is not the one generated here.
    return read_key(path, key) ? 1 : 0;
}

std::string protect_password(std::string_view key, std::string_view bound, std::string_view plain) {
    if (key.size() != account_key_size)
        return {};
    unsigned char nonce[nonce_size];
    // A fresh nonce for each call is essential: GCM loses its protection when a nonce repeats
    // under one key. It also makes equal passwords give different fields.
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return {};
    Ccipher c(EVP_CIPHER_CTX_new());
    std::string out(protected_marker);
    out.append(reinterpret_cast<const char*>(nonce), nonce_size);
    // Marker and nonce take 8 + 12 = 20 bytes, so the cipher text starts at 20. GCM adds no
    // padding: it is as long as the plain text, and the tag follows directly.
    size_t head = out.size();
    out.resize(head + plain.size() + tag_size);
    // Taken only after the resize, which may move the string's storage.
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int n = 0;
    int final_n = 0;
    // The order is fixed: key and nonce, then the bound text (a null output marks it as additional
    // data), then the password, then the final step. The tag can be fetched only after that.
    if (!c ||
        EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
        EVP_EncryptUpdate(c.get(), nullptr, &n,
                          reinterpret_cast<const unsigned char*>(bound.data()),
                          static_cast<int>(bound.size())) != 1 ||
        EVP_EncryptUpdate(c.get(), o + head, &n,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), o + head + n, &final_n) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, tag_size, o + head + plain.size()) != 1)
        return {};
    return out;
}

bool unprotect_password(std::string_view key, std::string_view bound, std::string_view field,
                        std::string& plain) {
    if (key.size() != account_key_size || !is_protected_field(field) ||
        field.size() < protected_marker.size() + nonce_size + tag_size)
        return false;
    auto* f = reinterpret_cast<const unsigned char*>(field.data());
    const unsigned char* nonce = f + protected_marker.size();
    const unsigned char* text = nonce + nonce_size;
    // Cannot wrap below zero, because the length check above requires at least 8 + 12 + 16 = 36
    // bytes. A field of exactly 36 holds an empty password.
    size_t text_size = field.size() - protected_marker.size() - nonce_size - tag_size;
    std::string out(text_size, '\0');
    unsigned char tag[tag_size];
    std::copy(text + text_size, text + text_size + tag_size, tag);
    Ccipher c(EVP_CIPHER_CTX_new());
    int n = 0;
    int final_n = 0;
    // The tag is set before the final step, since that step compares it. Until it succeeds the
    // decrypted bytes are unproven, so they stay in `out` and the caller's `plain` is left
    // untouched on failure.
    if (!c ||
        EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
        EVP_DecryptUpdate(c.get(), nullptr, &n,
                          reinterpret_cast<const unsigned char*>(bound.data()),
                          static_cast<int>(bound.size())) != 1 ||
        EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, text,
                          static_cast<int>(text_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) != 1 ||
        EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &final_n) !=
            1)
        return false;
    plain = std::move(out);
    return true;
}
