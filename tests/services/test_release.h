/*
 * Makes the parts of a signed release in memory for tests. Members go through make_tar_gz() to
 * become archive bytes, manifest_for() puts the digest of those bytes beside a version, and
 * ThrowawaySigningKey signs whatever text the test passes and gives the public key to check it
 * with. Failing to open the archive, write a member header, make the key or sign throws
 * std::runtime_error.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services/update_checksum.h"
#include "services/update_manifest.h"
#include "services/update_signature.h"

namespace kestrune::testing {

// One member of a test archive.
struct ArchiveMember {
    // The kind decides how content is used: bytes for a file, target for either link, and ignored
    // for a folder or fifo.
    enum class Kind { file, folder, symlink, hardlink, fifo };
    std::string name;
    std::string content;  // the file's bytes, or the link's target
    Kind kind = Kind::file;
    unsigned mode = 0644;
};

inline ArchiveMember file_member(std::string name, std::string content, unsigned mode = 0644) {
    return ArchiveMember{std::move(name), std::move(content), ArchiveMember::Kind::file, mode};
}

// Bytes that gzip cannot shrink, so an archive holding them keeps their size.
inline std::string incompressible_bytes(std::size_t count, std::uint32_t seed = 7) {
    // The standard fixes the sequence of mt19937, so the same count and seed give the same bytes
    // on every platform.
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// A gzip-compressed pax tar of the members, built in memory.
inline std::string make_tar_gz(const std::vector<ArchiveMember>& members) {
    std::string out;
    // libarchive takes the returned count as the bytes accepted, so the whole size is reported.
    // The lambda captures nothing, which lets it convert to a C callback; the output string
    // arrives through sink.
    const auto write = [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    };
    // Declared after out, so it is freed first: freeing an archive still open after a throw may
    // write to out once more.
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    // Ends the output at its last real byte instead of padding it to a full block, so the size
    // follows the content.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open(writer.get(), &out, nullptr, write, nullptr) != ARCHIVE_OK) {
        throw std::runtime_error("archive_write_open failed");
    }
    for (const ArchiveMember& member : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        archive_entry_set_perm(entry.get(), member.mode);
        switch (member.kind) {
            case ArchiveMember::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The size goes into the tar header, so it must be set before the header is
                // written.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
                break;
            case ArchiveMember::Kind::folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
            case ArchiveMember::Kind::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), member.content.c_str());
                break;
            case ArchiveMember::Kind::hardlink:
                // A hard link is a regular entry with a target and no data of its own.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), member.content.c_str());
                break;
            case ArchiveMember::Kind::fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
            throw std::runtime_error(archive_error_string(writer.get()));
        }
        if (member.kind == ArchiveMember::Kind::file && !member.content.empty()) {
            archive_write_data(writer.get(), member.content.data(), member.content.size());
        }
    }
    // Closing writes the tar end marker and the gzip trailer, so it has to come before out is
    // returned.
    archive_write_close(writer.get());
    return out;
}

// An Ed25519 key pair made for one test; nothing of it is kept.
class ThrowawaySigningKey {
public:
    ThrowawaySigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* made = nullptr;
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
            throw std::runtime_error("Ed25519 key generation failed");
        }
        // From here key_ owns the key and frees it.
        key_.reset(made);
    }

    Ed25519PublicKey public_key() const {
        Ed25519PublicKey raw{};
        // Goes in as the room in the buffer and comes back as the bytes written.
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
        return raw;
    }

    // The 64-byte signature of the message.
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        // The digest arguments stay null because Ed25519 does its own hashing, and the message is
        // signed in one call.
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
            throw std::runtime_error("Ed25519 signing failed");
        }
        return signature;
    }

private:
    // Sole owner of the key, which makes the class movable but not copyable.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// The manifest of the archive as the given version.
inline std::string manifest_for(const std::string& archive, const std::string& version) {
    // Hashes the compressed bytes, so a test that alters the archive afterwards has a manifest
    // that no longer matches.
    return release_manifest_text(ReleaseManifest{version, sha256_hex(archive)});
}

}  // namespace kestrune::testing
