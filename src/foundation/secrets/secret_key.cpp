/*
 * Loads a machine key from disk, or makes one where none exists. Each read goes through
 * read_key_file, which sorts the file into usable, refused or damaged; read_secret_key turns both
 * bad states into an error, while read_or_create_secret_key sets a damaged file aside and makes a
 * new key, but leaves a refused one alone. A new key is staged, synced and linked to its final
 * name, and a creator that loses the race reads the winner's file.
 */
#include "foundation/secrets/secret_key.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "foundation/secrets/secret_cipher.h"
#include "foundation/storage/damaged_file.h"
#include "foundation/storage/file_descriptor.h"

namespace kestrune {
namespace {

Result<std::string> fail(const std::string& what, const std::string& path) {
    return Result<std::string>::failure(what + " " + path + ": " + std::strerror(errno));
}

// write may take fewer bytes than asked, so the loop goes on from done: after 20 of 32 bytes the
// next call offers the last 12. An interrupted call is retried; another error, or a write of 0
// bytes, gives false.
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

// Syncing the folder makes the new directory entry last through a crash. It is a best effort: the
// result is ignored, since the key itself is already in place.
void sync_parent_folder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

struct KeyFile {
    enum class State { usable, refused, damaged };
    State state = State::refused;
    std::string key;
    std::string problem;
};

KeyFile refuse(std::string problem) { return KeyFile{KeyFile::State::refused, {}, std::move(problem)}; }

// The key, or why it cannot be used: a key others may read (or that is not
// a plain file of its own) is refused as it stands; one of the wrong size
// is damaged.
KeyFile read_key_file(const std::string& path) {
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open of a FIFO without a
    // writer from hanging. The checks below use the open descriptor, so they describe the same
    // file the bytes are read from.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ELOOP) return refuse("Secret key " + path + " is a link; refused");
        return refuse("Could not open " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return refuse("Could not read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return refuse("Secret key " + path + " is not a regular file; refused");
    // Group and other bits must all be clear: 0640 & 077 leaves 040 and is refused, while 0600 and
    // 0400 pass.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return refuse("Secret key " + path + " can be read or changed by other users (mode " + mode +
                      "); refused until it is mode 0600");
    }
    // One spare byte exposes a file that is too long: 40 bytes on disk stop at got = 33, which
    // differs from 32 just as a short file does.
    std::string key(kSecretKeyBytes + 1, '\0');
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse("Could not read " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != kSecretKeyBytes) {
        return KeyFile{KeyFile::State::damaged, {}, "Secret key " + path + " has the wrong size"};
    }
    key.resize(kSecretKeyBytes);
    return KeyFile{KeyFile::State::usable, std::move(key), {}};
}

Result<std::string> create_secret_key(const std::string& path) {
    std::string key(kSecretKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
        return Result<std::string>::failure("no random bytes for the secret key");
    }
    // The whole-file writers' staging form, so start-up clears a leftover.
    std::string staging = path + ".tmp-XXXXXX";
    FileDescriptor fd(::mkostemp(staging.data(), O_CLOEXEC));  // mode 0600
    if (!fd.valid()) return fail("Could not create", staging);
    const bool written = write_all(fd.get(), key) && ::fsync(fd.get()) == 0;
    // link fails with EEXIST when path is taken, where a rename would replace another creator's
    // key.
    const bool linked = written && ::link(staging.c_str(), path.c_str()) == 0;
    // unlink may change errno, and fail needs the value left by the step that failed.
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
    KeyFile file = read_key_file(path);
    if (file.state != KeyFile::State::usable) return Result<std::string>::failure(std::move(file.problem));
    return Result<std::string>::success(std::move(file.key));
}

Result<std::string> read_or_create_secret_key(const std::string& path, const Clock& clock) {
    struct stat info {};
    // lstat sees a dangling link as present, so it goes on to be refused instead of counting as no
    // file. Only ENOENT leads straight to creation.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return create_secret_key(path);
    KeyFile file = read_key_file(path);
    if (file.state == KeyFile::State::usable) return Result<std::string>::success(std::move(file.key));
    if (file.state == KeyFile::State::refused) return Result<std::string>::failure(std::move(file.problem));
    // A damaged key opens nothing sealed under it; left in place it would
    // make every later save write the credentials empty.
    const Result<std::string> kept =
        keep_damaged_file(path, "CONFIG", file.problem + "; a new key is made. Stored broker credentials must be entered again.", clock);
    if (!kept.ok()) return Result<std::string>::failure(kept.error());
    return create_secret_key(path);
}

}  // namespace kestrune
