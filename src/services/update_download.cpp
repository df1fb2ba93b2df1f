/*
 * Fetches a release into memory, checks it and unpacks it into a stage folder, stopping at the
 * first check that fails. The cheap tests come first: the install folder, then the archive's size,
 * then its checksum against the published one. The signed manifest must then name the same digest
 * and a newer version. Nothing of the archive reaches the disk before all of these pass, and what
 * is unpacked is the same string that was hashed. The result carries the folders and file list
 * that the apply step needs.
 */
#include "services/update_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "foundation/storage/data_folder.h"
#include "services/update_apply.h"
#include "services/update_archive.h"
#include "services/update_checksum.h"
#include "services/update_manifest.h"
#include "services/update_version.h"

namespace kestrune {
namespace {

using Staged = Result<StagedUpdate>;

constexpr std::size_t kMinArchiveBytes = 100000;
// The closing slash matters: the release root and the member names are appended to this path as
// they are.
constexpr const char* kUnpackFolder = "files/";
constexpr const char* kNotSigned = "The download is not signed by the vendor. Nothing was replaced.";

std::string prefixed(std::string_view prefix, const std::string& reason) {
    std::string text(prefix);
    text += reason;
    return text;
}

// readlink writes no terminating zero, so the string is built from the returned length. Everything
// after the last slash is the name: "/opt/desk/trader" gives "trader". A failed read gives an
// empty name, which download_and_apply_update refuses.
std::string running_program_name() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

// An empty suffix names the archive itself, and the other files are found by adding to its path.
// The suffix has to go on before the cache-buster, which starts the query part. The clock is
// dereferenced here, so it must not be null.
Result<std::string> get_release_file(const UpdateSite& site, std::string_view suffix, int timeout_ms,
                                     std::size_t max_bytes) {
    std::string url = site.base_url;
    url += kArchivePath;
    url += suffix;
    return site_get(with_cache_buster(url, *site.clock), timeout_ms, max_bytes, site.cancel);
}

// The release's files below the program's folder, without the user's data
// files, relative to that folder.
std::vector<std::string> release_files(const std::vector<std::string>& unpacked, const std::string& root) {
    std::vector<std::string> files;
    for (const std::string& name : unpacked) {
        // With root "app/", "app/lib/a.so" becomes "lib/a.so" and "notes.txt" is skipped. An empty
        // root compares zero characters, so every name passes unchanged.
        if (name.compare(0, root.size(), root) != 0) continue;
        std::string relative = name.substr(root.size());
        if (!is_kept_user_file(relative)) files.push_back(std::move(relative));
    }
    return files;
}

// From the moment the stage folder exists, each failure return removes it first, along with
// whatever a stopped unpacking had written. On success the folder is left in place and its path
// goes to the caller in the result.
Staged unpack_release(const std::string& archive, const UpdateInstall& install, const Cancellation* cancel) {
    Result<std::string> stage = make_private_stage_folder(install.cache_folder);
    if (!stage.ok()) return Staged::failure(stage.error());
    StagedUpdate staged;
    staged.stage_folder = stage.value();
    staged.install_folder = install.install_folder;
    staged.program_name = install.program_name;
    const std::string unpack_folder = staged.stage_folder + kUnpackFolder;
    // The extraction expects an existing, empty folder, so it gets one of its own below the stage,
    // open to this user only.
    if (::mkdir(unpack_folder.c_str(), 0700) != 0) {
        remove_folder_tree(staged.stage_folder);
        return Staged::failure("Could not save the download.");
    }
    Result<std::vector<std::string>> unpacked = extract_update_archive(archive, unpack_folder, {}, cancel);
    if (!unpacked.ok()) {
        remove_folder_tree(staged.stage_folder);
        return Staged::failure(unpacked.error(), unpacked.code());
    }
    const std::optional<std::string> root = find_release_root(unpacked.value(), install.program_name);
    if (!root) {
        remove_folder_tree(staged.stage_folder);
        std::string text = "The download does not contain ";
        text += install.program_name;
        text += '.';
        return Staged::failure(std::move(text));
    }
    // The root is either empty or ends in a slash, so this path ends in one too and the relative
    // names in files can be appended directly.
    staged.release_root = unpack_folder + *root;
    staged.files = release_files(unpacked.value(), *root);
    // The apply puts each file beside its target under these names; a
    // release file of the same name would be taken for that copy.
    const auto staging = std::find_if(staged.files.begin(), staged.files.end(), is_staging_name);
    if (staging != staged.files.end()) {
        std::string text = "The update archive holds a file the update itself would use: ";
        text += ansi_to_utf8(*staging);
        text += ". Nothing was replaced.";
        remove_folder_tree(staged.stage_folder);
        return Staged::failure(std::move(text));
    }
    return Staged::success(std::move(staged));
}

}  // namespace

// The vendor key keeps its default. Lookups that fail leave empty strings here, which are refused
// later: the folder and name at the start of download_and_apply_update, the cache folder when the
// stage is made.
UpdateInstall this_installation() {
    UpdateInstall install;
    install.install_folder = exe_directory();
    install.program_name = running_program_name();
    install.cache_folder = user_cache_folder();
    return install;
}

Staged download_and_apply_update(const UpdateSite& site, const UpdateInstall& install,
                                 std::string_view running_version) {
    if (install.install_folder.empty() || install.program_name.empty()) {
        return Staged::failure("Could not find the Kestrune Vaxel folder.");
    }
    // Asked before any request, so an installation that cannot be written to costs no download.
    if (!install_folder_writable(install.install_folder)) return Staged::failure(kPackageManagerText);

    const Result<std::string> archive = get_release_file(site, "", kArchiveTimeoutMs, kArchiveMaxBytes);
    if (!archive.ok()) return Staged::failure(prefixed("Download failed: ", archive.error()), archive.code());
    if (archive->size() < kMinArchiveBytes) {
        return Staged::failure("The download is too small to be the Kestrune Vaxel installer.");
    }
    const Result<std::string> sums = get_release_file(site, kChecksumSuffix, kSmallFileTimeoutMs, kSmallFileMaxBytes);
    if (!sums.ok()) {
        return Staged::failure(prefixed("Could not read the published checksum: ", sums.error()), sums.code());
    }
    const std::string expected = first_sha256_in_text(sums.value());
    const std::string actual = sha256_hex(archive.value());
    // Both helpers return an empty string on failure, and two empty strings would compare equal.
    // The length test keeps that case from passing as a match.
    if (expected.size() != 64 || expected != actual) {
        return Staged::failure("The download does not match the checksum on the site. Nothing was replaced.");
    }
    // The checksum comes from the same site as the archive; only the
    // vendor's signature shows that the vendor built it, and which version
    // it is.
    const Result<std::string> manifest_file =
        get_release_file(site, kManifestSuffix, kSmallFileTimeoutMs, kSmallFileMaxBytes);
    const Result<std::string> signature_file =
        get_release_file(site, std::string(kManifestSuffix) + std::string(kSignatureSuffix), kSmallFileTimeoutMs,
                         kSmallFileMaxBytes);
    // A failed fetch of the manifest or its signature is not reported separately: it leaves no
    // manifest and ends in the same refusal as a wrong signature.
    const std::optional<std::string> signature =
        signature_file.ok() ? read_signature_file(signature_file.value()) : std::nullopt;
    const std::optional<ReleaseManifest> manifest =
        manifest_file.ok() && signature
            ? verified_release_manifest(manifest_file.value(), *signature, install.vendor_key)
            : std::nullopt;
    // The signed digest is compared with the one computed from the downloaded bytes, which ties
    // the signature to this archive. Both are lower case, so plain comparison works.
    if (!manifest || manifest->sha256 != actual) return Staged::failure(kNotSigned);
    // The version is taken from the manifest only after its signature has held, so an older
    // release that is correctly signed is still refused here.
    if (!is_newer_version(manifest->version, running_version)) {
        std::string text = "The release on the site (";
        text += manifest->version;
        text += ") is not newer than this program (";
        text += running_version;
        text += "). Nothing was replaced.";
        return Staged::failure(std::move(text));
    }
    return unpack_release(archive.value(), install, site.cancel);
}

}  // namespace kestrune
