/*
 * Loads a fixed-length key from a file, or draws a new one from OpenSSL's random generator when
 * the path does not exist. A new key is written to a temporary file beside the target, synced,
 * then hard-linked to its final name. Whoever loses a creation race goes back through the reading
 * path, so both sides end up with the key on disk. Failed system calls are reported with the path
 * and the errno text.
 */
#include "foundation/secret_key.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/file_descriptor.h"
#include "foundation/secret_cipher.h"

namespace kestrune {
namespace {

// Reads errno, so nothing that may change it can run between the failed call and this one.
Result<std::string> fail(const std::string& what, const std::string& path) {
    return Result<std::string>::failure(what + " " + path + ": " + std::strerror(errno));
}

// write() may take fewer bytes than offered, so each round resumes at `done`; a return of zero
// counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void sync_parent_folder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

Result<std::string> create_secret_key(const std::string& path) {
    std::string key(kSecretKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
        return Result<std::string>::failure("no random bytes for the secret key");
    }
    // Same folder as the target, because a hard link cannot cross file systems. mkostemp fills in
    // the X's in place, so `staging` then holds the real name.
    std::string staging = path + ".XXXXXX";
    FileDescriptor fd(::mkostemp(staging.data(), O_CLOEXEC));  // mode 0600
    if (!fd.valid()) return fail("Could not create", staging);
    const bool written = write_all(fd.get(), key) && ::fsync(fd.get()) == 0;
    // link() fails with EEXIST when the name is taken, where rename() would replace the existing
    // key.
    const bool linked = written && ::link(staging.c_str(), path.c_str()) == 0;
    // unlink() may overwrite errno, which the EEXIST test and the messages below still need.
    const int saved_errno = errno;
    ::unlink(staging.c_str());
    errno = saved_errno;
    if (!written) return fail("Could not write", staging);
    if (!linked) {
        // Another thread or process created the key first: use theirs.
        if (saved_errno == EEXIST) return read_secret_key(path);
        return fail("Could not create", path);
    }
    sync_parent_folder(path);
    return Result<std::string>::success(std::move(key));
}

}  // namespace

Result<std::string> read_secret_key(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail("Could not open", path);
    // One byte more than a key, so an oversized file shows: with 32-byte keys, a 40-byte file
    // stops at got = 33 and is rejected.
    std::string key(kSecretKeyBytes + 1, '\0');
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("Could not read", path);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != kSecretKeyBytes) return Result<std::string>::failure("Secret key " + path + " has the wrong size");
    key.resize(kSecretKeyBytes);
    return Result<std::string>::success(std::move(key));
}

Result<std::string> read_or_create_secret_key(const std::string& path) {
    struct stat info {};
    // Only ENOENT leads to creation; after another stat() failure the read below reports the
    // error.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return create_secret_key(path);
    return read_secret_key(path);
}

}  // namespace kestrune
