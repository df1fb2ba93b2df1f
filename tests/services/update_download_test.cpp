/*
 * Runs an update from end to end against a fake vendor server, with a small install and a cache
 * folder inside a temp folder. A test publishes an archive with its checksum, manifest and
 * signature, then downloads it, which checks the release and unpacks it into a private stage
 * without touching the install. finish_update then takes that stage, swaps the files in and starts
 * the program through a launcher that only records the calls. Most refusals are checked twice
 * over: by the exact error text and by no stage folder being left. The last tests cover the
 * helpers that choose kept files and stage folders.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/storage/data_folder.h"
#include "services/test_release.h"
#include "services/update_apply.h"
#include "services/update_checksum.h"
#include "services/update_download.h"
#include "support/fake_clock.h"
#include "support/fake_vendor_server.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveMember;
using testing::file_member;
using testing::FakeVendorServer;
using testing::HttpReply;
using testing::TempDir;
using testing::ThrowawaySigningKey;

// One text stands for several refusals: a bad signature, a manifest that does not read, and a
// manifest whose digest is for another archive.
constexpr const char* kNotSigned = "The download is not signed by the vendor. Nothing was replaced.";
constexpr const char* kRunning = "1.2.59";
constexpr const char* kNewer = "1.2.60";

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
// content is flushed and closed when the statement ends.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// One recorded call of the launcher.
struct Launch {
    std::string program;
    std::vector<std::string> arguments;
};

class UpdateDownloadTest : public ::testing::Test {
protected:
    // Lays out an installed old release with the user's own data beside it. The contents differ
    // from those in release_archive(), so a test can tell from the text alone which side a file
    // came from. The cache folder starts empty, so stage_folders() starts at zero.
    void SetUp() override {
        write_file(install() / "kestrune", "old program");
        fs::permissions(install() / "kestrune", fs::perms(0755));
        write_file(install() / "settings.json", "{\"mine\":true}");
        write_file(install() / "paper_blotter.jsonl", "{\"fill\":1}\n");
        write_file(install() / "logos" / "SPY.png", "my logo");
        write_file(install() / "lib" / "libdesk.so", "old library");
        fs::create_directories(temp.path() / "cache");
    }

    fs::path install() const { return temp.path() / "install"; }
    // Stage folders are made below this one. It does not exist until a download needs it.
    fs::path stage_parent() const { return temp.path() / "cache" / "KestruneVaxel"; }

    // A release with everything under one top folder, which does not appear in the staged names.
    // The settings, logo and database are there to show that an update leaves them out. pad.bin
    // holds 120000 bytes that do not compress, which keeps the archive above the 100000 byte
    // minimum. Members in extra come last, after all the good ones.
    static std::string release_archive(std::vector<ArchiveMember> extra = {}) {
        std::vector<ArchiveMember> members{
            {"KestruneVaxel/", "", ArchiveMember::Kind::folder, 0755},
            file_member("KestruneVaxel/kestrune", "new program", 0755),
            file_member("KestruneVaxel/settings.json", "{\"vendor\":true}"),
            file_member("KestruneVaxel/lib/libdesk.so", "new library", 0755),
            file_member("KestruneVaxel/logos/SPY.png", "vendor logo"),
            file_member("KestruneVaxel/kestrune_state.db", "vendor db"),
            file_member("KestruneVaxel/share/pad.bin", testing::incompressible_bytes(120000)),
        };
        for (ArchiveMember& member : extra) members.push_back(std::move(member));
        return testing::make_tar_gz(members);
    }

    // The archive published as `version`, its manifest signed by the vendor.
    void publish(const std::string& archive, const std::string& version = kNewer) {
        // The chain has two links: the signature covers the manifest, and the manifest holds the
        // archive's digest. The checksum file is a separate check, written here as digest, two
        // spaces and file name.
        const std::string manifest = testing::manifest_for(archive, version);
        server.publish_release(archive, sha256_hex(archive) + "  KestruneVaxel-linux-x86_64.tar.gz\n", manifest,
                               vendor.sign(manifest));
    }

    UpdateInstall installation() const {
        UpdateInstall install_record;
        install_record.install_folder = install().string() + "/";
        install_record.program_name = "kestrune";
        install_record.cache_folder = (temp.path() / "cache").string() + "/";
        // The throwaway key takes the place of the built-in one, so the tests can sign their own
        // releases.
        install_record.vendor_key = vendor.public_key();
        return install_record;
    }

    // Fetches, checks and stages whatever the server holds now, as a program running kRunning. The
    // install stays as it was until finish_update is called.
    Result<StagedUpdate> download() {
        UpdateSite site;
        site.base_url = server.base_url();
        site.clock = &clock;
        return download_and_apply_update(site, installation(), kRunning);
    }

    // How many stage folders exist.
    std::size_t stage_folders() const {
        // directory_iterator throws on a folder that does not exist, and before the first stage
        // the parent is missing.
        if (!fs::exists(stage_parent())) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(stage_parent()), fs::directory_iterator()));
    }

    // Returns a launcher that starts nothing and notes each call in launches. The nth call gets
    // the nth outcome, and calls past the end of the list succeed. With one failure given, the
    // first launch fails and the second works. The launcher holds a pointer to the fixture, so it
    // must not outlive the test.
    ProgramLauncher recording_launcher(std::vector<Status> outcomes = {}) {
        return [this, outcomes](const std::string& program, const std::vector<std::string>& arguments) {
            launches.push_back({program, arguments});
            // The call is already recorded here, so the first call sees a size of 1 and reads
            // outcome 0.
            return launches.size() <= outcomes.size() ? outcomes[launches.size() - 1] : Status::success();
        };
    }

    std::string installed(const std::string& name) const { return read_file_text((install() / name).string()); }

    TempDir temp;
    testing::FakeClock clock;
    FakeVendorServer server;
    ThrowawaySigningKey vendor;
    std::vector<Launch> launches;
};

TEST_F(UpdateDownloadTest, ASignedReleaseReplacesTheProgramAndKeepsTheDataFiles) {
    publish(release_archive());
    const Result<StagedUpdate> staged = download();
    ASSERT_TRUE(staged.ok()) << staged.error();
    // The archive's settings.json, logos/SPY.png and kestrune_state.db are missing from this list
    // because they count as user files. The top folder is gone from the names.
    EXPECT_EQ(staged->files, (std::vector<std::string>{"kestrune", "lib/libdesk.so", "share/pad.bin"}));
    struct stat info {};
    ASSERT_EQ(::stat(staged->stage_folder.c_str(), &info), 0);
    // Only the owner may enter the stage, so other users cannot change files between the check and
    // the swap.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    // For a path that ends in a slash, the first parent_path() only drops the slash, so it takes
    // two steps to reach the folder above.
    EXPECT_EQ(fs::path(staged->stage_folder).parent_path().parent_path(), stage_parent());
    EXPECT_EQ(installed("kestrune"), "old program") << "nothing changes before the shutdown";

    const Status finished = finish_update(staged.value(), recording_launcher());
    ASSERT_TRUE(finished.ok()) << finished.message();
    ASSERT_EQ(launches.size(), 1U);
    const std::string program = install().string() + "/kestrune";
    EXPECT_EQ(launches[0].program, program);
    // The argument list starts with the program's own path, as argv[0] does.
    EXPECT_EQ(launches[0].arguments, std::vector<std::string>{program});
    EXPECT_EQ(installed("kestrune"), "new program");
    EXPECT_EQ(fs::status(install() / "kestrune").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Replaced files stay beside the new ones under an added .old.
    EXPECT_EQ(installed("kestrune.old"), "old program");
    EXPECT_EQ(installed("lib/libdesk.so"), "new library");
    EXPECT_EQ(installed("lib/libdesk.so.old"), "old library");
    EXPECT_EQ(installed("share/pad.bin").size(), 120000U);
    EXPECT_EQ(installed("settings.json"), "{\"mine\":true}");
    EXPECT_EQ(installed("paper_blotter.jsonl"), "{\"fill\":1}\n");
    EXPECT_EQ(installed("logos/SPY.png"), "my logo");
    // The install had no such database, yet the vendor's copy is not added: user files are left
    // out by name, whether or not one is already there.
    EXPECT_FALSE(fs::exists(install() / "kestrune_state.db"));
    // The temporary .new name and the stage are both gone after a finished update.
    EXPECT_FALSE(fs::exists(install() / "kestrune.new"));
    EXPECT_FALSE(fs::exists(staged->stage_folder));
}

TEST_F(UpdateDownloadTest, ABadOrMissingSignatureStagesNothing) {
    const std::string archive = release_archive();
    const std::string sums = sha256_hex(archive);
    const std::string manifest = testing::manifest_for(archive, kNewer);
    const ThrowawaySigningKey stranger;
    // In turn: the right manifest signed by the wrong key, the right key over the archive instead
    // of the manifest, 64 bytes that have a signature's length only, and two texts that are no
    // signature.
    for (const std::string& signature : {stranger.sign(manifest), vendor.sign(archive), std::string(64, '\0'),
                                         std::string("not a signature"), std::string()}) {
        // Each round has its own server, so nothing published in an earlier round can be served
        // again.
        FakeVendorServer site;
        site.publish_release(archive, sums, manifest, signature);
        UpdateSite update_site;
        update_site.base_url = site.base_url();
        const Result<StagedUpdate> staged = download_and_apply_update(update_site, installation(), kRunning);
        ASSERT_FALSE(staged.ok());
        EXPECT_EQ(staged.error(), kNotSigned);
        EXPECT_EQ(stage_folders(), 0U);
    }
    // The built-in vendor key does not take a test signature either.
    publish(archive);
    UpdateSite update_site;
    update_site.base_url = server.base_url();
    UpdateInstall with_vendor_key = installation();
    // Only the key changes here. The release itself is correctly signed by the test's vendor, so
    // the refusal comes from the key.
    with_vendor_key.vendor_key = kVendorUpdateKey;
    EXPECT_EQ(download_and_apply_update(update_site, with_vendor_key, kRunning).error(), kNotSigned);
    EXPECT_EQ(installed("kestrune"), "old program");
}

// Goes through the ways a release can be signed and still be wrong: too old, the same version, a
// manifest for other bytes, a manifest edited after signing and one that does not read. None of
// them may leave a stage, and a good release must still pass afterwards.
TEST_F(UpdateDownloadTest, OnlyASignedNewerVersionOfThisVeryArchiveIsStaged) {
    const std::string archive = release_archive();
    const std::string older = release_archive({file_member("KestruneVaxel/share/old.txt", "old release")});
    const std::string refused_older = "The release on the site (1.2.58) is not newer than this program (1.2.59). "
                                      "Nothing was replaced.";
    const std::string refused_same = "The release on the site (1.2.59) is not newer than this program (1.2.59). "
                                     "Nothing was replaced.";
    // An old release the vendor signed, served while the site names a newer
    // version, is a roll back.
    server.publish_version("1.2.60");
    publish(older, "1.2.58");
    EXPECT_EQ(download().error(), refused_older);
    // The version has to be strictly newer: 1.2.59 over 1.2.59 is refused just as 1.2.58 is.
    publish(archive, kRunning);
    EXPECT_EQ(download().error(), refused_same);
    // A signed manifest names one archive: another archive under it is not
    // the vendor's.
    const std::string manifest = testing::manifest_for(archive, kNewer);
    // The checksum file matches the archive that is served, so that check passes. Only the digest
    // inside the signed manifest shows that the archive is a different one.
    server.publish_release(older, sha256_hex(older), manifest, vendor.sign(manifest));
    EXPECT_EQ(download().error(), kNotSigned);
    // A manifest changed after signing, or one that does not read.
    const std::string raised = testing::manifest_for(older, "9.0.0");
    // The signature was made over the 1.2.58 text, while the manifest served says 9.0.0.
    server.publish_release(older, sha256_hex(older), raised, vendor.sign(testing::manifest_for(older, "1.2.58")));
    EXPECT_EQ(download().error(), kNotSigned);
    // All three are properly signed, so it is their content that fails: a version with two
    // numbers, no digest, and an array where an object is needed.
    for (const std::string& bad : {std::string("{\"version\":\"1.3\",\"sha256\":\"") + sha256_hex(older) + "\"}",
                                   std::string("{\"version\":\"1.3.0\"}"), std::string("[]")}) {
        server.publish_release(older, sha256_hex(older), bad, vendor.sign(bad));
        EXPECT_EQ(download().error(), kNotSigned) << bad;
    }
    EXPECT_EQ(stage_folders(), 0U);
    EXPECT_EQ(installed("kestrune"), "old program");

    // 1.3.0 is newer than 1.2.59 although its last number is smaller, so the numbers are compared
    // from the left.
    publish(archive, "1.3.0");
    const Result<StagedUpdate> staged = download();
    ASSERT_TRUE(staged.ok()) << staged.error();
    // No finish_update follows here to clear the stage, so the test removes it.
    remove_folder_tree(staged->stage_folder);
}

// The apply step writes name.new and keeps name.old beside each file. A release with files of
// those names would collide with them, so it is refused while still in the stage.
TEST_F(UpdateDownloadTest, AReleaseHoldingTheApplysOwnFileNamesIsRefused) {
    for (const char* name : {"KestruneVaxel/kestrune.new", "KestruneVaxel/lib/libdesk.so.old"}) {
        publish(release_archive({file_member(name, "other bytes", 0755)}));
        const Result<StagedUpdate> staged = download();
        ASSERT_FALSE(staged.ok()) << name;
        // The error names the file without the top folder: "KestruneVaxel/kestrune.new" is
        // reported as "kestrune.new".
        const std::string relative = std::string(name).substr(std::string("KestruneVaxel/").size());
        EXPECT_EQ(staged.error(),
                  "The update archive holds a file the update itself would use: " + relative + ". Nothing was replaced.");
        EXPECT_EQ(stage_folders(), 0U) << name;
    }
    EXPECT_EQ(installed("kestrune"), "old program");
}

// 99999 bytes fail on size. At 100000 the error comes from the next step, reading the checksum,
// which shows that the size check let the archive through.
TEST_F(UpdateDownloadTest, TheArchiveMustBeAtLeast100000Bytes) {
    server.publish_release(std::string(99999, 'x'), "", "", "");
    EXPECT_EQ(download().error(), "The download is too small to be the Kestrune Vaxel installer.");
    server.publish_release(std::string(100000, 'x'), "", "", "");
    EXPECT_EQ(download().error(), "Could not read the published checksum: Site returned HTTP 404");
}

TEST_F(UpdateDownloadTest, ChecksumVariants) {
    const std::string archive = release_archive();
    std::string upper = sha256_hex(archive);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string manifest = testing::manifest_for(archive, kNewer);
    // The digest may be in upper case and stand behind the file name.
    server.publish_release(archive, "KestruneVaxel-linux-x86_64.tar.gz = " + upper, manifest, vendor.sign(manifest));
    const Result<StagedUpdate> staged = download();
    ASSERT_TRUE(staged.ok()) << staged.error();
    // This stage has to go now, or the count of zero at the end of the test would fail.
    remove_folder_tree(staged->stage_folder);

    const std::string mismatch = "The download does not match the checksum on the site. Nothing was replaced.";
    // A digest one digit short counts as a mismatch. It is not skipped as if no checksum had been
    // published, even though the manifest and signature are good.
    server.publish_release(archive, sha256_hex(archive).substr(0, 63), manifest, vendor.sign(manifest));
    EXPECT_EQ(download().error(), mismatch);
    server.publish_release(archive, sha256_hex("another archive"), manifest, vendor.sign(manifest));
    EXPECT_EQ(download().error(), mismatch);
    EXPECT_EQ(stage_folders(), 0U);
}

TEST_F(UpdateDownloadTest, AMissingArchiveIsADownloadFailure) {
    EXPECT_EQ(download().error(), "Download failed: Site returned HTTP 404");
}

TEST_F(UpdateDownloadTest, AnArchiveOver80MiBIsRefusedUnread) {
    // One byte over the limit is enough to be refused.
    server.publish_release(std::string(kArchiveMaxBytes + 1, 'x'), "", "", "");
    EXPECT_EQ(download().error(), "Download failed: Download is larger than the update limit");
    // The checksum was never asked for, so the update stopped at the archive.
    EXPECT_TRUE(server.requests_to(std::string(FakeVendorServer::kReleaseArchivePath) + ".sha256").empty());
}

TEST_F(UpdateDownloadTest, UnsafeOrIncompleteReleasesLeaveNoStage) {
    publish(release_archive({file_member("../evil", "x")}));
    Result<StagedUpdate> staged = download();
    EXPECT_EQ(staged.error(), "The update archive holds an unsafe entry: ../evil. Nothing was replaced.");
    // From a stage folder, ../evil would land in the stage parent, which is where this looks.
    EXPECT_FALSE(fs::exists(temp.path() / "cache" / "KestruneVaxel" / "evil"));
    // The bad member comes last, so the good ones were already unpacked when it was met. The whole
    // stage is removed with them.
    EXPECT_EQ(stage_folders(), 0U);

    // A symlink is refused even though its own name stays inside the release.
    publish(release_archive({{"KestruneVaxel/lib/libc.so", "/lib/x86_64-linux-gnu/libc.so.6",
                              ArchiveMember::Kind::symlink, 0777}}));
    EXPECT_EQ(download().error(),
              "The update archive holds an unsafe entry: KestruneVaxel/lib/libc.so. Nothing was replaced.");

    // The readme is padded past the 100000 byte minimum, so the missing program is what fails and
    // not the size.
    const std::string no_program =
        testing::make_tar_gz({file_member("readme.txt", testing::incompressible_bytes(120000))});
    publish(no_program);
    EXPECT_EQ(download().error(), "The download does not contain kestrune.");
    EXPECT_EQ(stage_folders(), 0U);
}

TEST_F(UpdateDownloadTest, AnInstallThatCannotBeWrittenIsLeftToThePackageManager) {
    publish(release_archive());
    UpdateSite site;
    site.base_url = server.base_url();
    UpdateInstall elsewhere = installation();
    // This folder does not exist, so nothing can be written into it.
    elsewhere.install_folder = (temp.path() / "missing").string() + "/";
    EXPECT_EQ(download_and_apply_update(site, elsewhere, kRunning).error(), kPackageManagerText);
    // The install folder is checked before the first request to the site.
    EXPECT_EQ(server.request_count(), 0U) << "no download is offered";
}

TEST_F(UpdateDownloadTest, AFailedApplyPutsEveryFileBack) {
    publish(release_archive());
    const Result<StagedUpdate> staged = download();
    ASSERT_TRUE(staged.ok()) << staged.error();
    // The last file cannot be renamed in: a folder stands in its place.
    fs::create_directories(install() / "share" / "pad.bin" / "inside");
    const Status finished = finish_update(staged.value(), recording_launcher());
    // Success here means that a program was started, not that the update went in.
    EXPECT_TRUE(finished.ok()) << "the old program is started again";
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_EQ(launches[0].program, install().string() + "/kestrune");
    EXPECT_EQ(installed("kestrune"), "old program");
    EXPECT_EQ(installed("lib/libdesk.so"), "old library");
    EXPECT_FALSE(fs::exists(install() / "kestrune.new"));
    EXPECT_FALSE(fs::exists(install() / "share" / "pad.bin.new"));
    EXPECT_FALSE(fs::exists(staged->stage_folder));
}

TEST_F(UpdateDownloadTest, ANewProgramThatWillNotStartIsRolledBack) {
    publish(release_archive());
    const Result<StagedUpdate> staged = download();
    ASSERT_TRUE(staged.ok()) << staged.error();
    const Status finished =
        finish_update(staged.value(), recording_launcher({Status::failure("Exec format error")}));
    EXPECT_TRUE(finished.ok());
    ASSERT_EQ(launches.size(), 2U);
    EXPECT_EQ(installed("kestrune"), "old program");
    EXPECT_EQ(installed("lib/libdesk.so"), "old library");
    EXPECT_FALSE(fs::exists(install() / "share" / "pad.bin")) << "a file the old release did not have goes";
}

TEST(UpdateStage, DataFilesAreKeptAndTheCacheFolderIsTheUsers) {
    // Letter case does not matter and neither does the folder: Settings.JSON and bin/Logos/a.png
    // are both kept.
    for (const char* kept : {"settings.json", "Settings.JSON", "imgui.ini", "bin/paper_book.json", "x/y.db",
                             "journal.db-journal", "session_2026-12-14.jsonl", "logos/SPY.png", "bin/Logos/a.png",
                             "update.log"}) {
        EXPECT_TRUE(is_kept_user_file(kept)) << kept;
    }
    // The match needs a whole folder name or the real ending: share/logos.txt is not in a logos
    // folder, and settings.json.txt ends in .txt.
    for (const char* replaced : {"kestrune", "lib/libdesk.so", "share/logos.txt", "catalogs/db.txt", "settings.json.txt"}) {
        EXPECT_FALSE(is_kept_user_file(replaced)) << replaced;
    }
    // An absolute cache path wins and gets a trailing slash. A relative or missing one falls back
    // to .cache in the home folder, without doubling a slash that is already there. With neither,
    // the result is empty, and make_private_stage_folder refuses an empty path.
    EXPECT_EQ(user_cache_folder_for("/xdg/cache", "/home/u"), "/xdg/cache/");
    EXPECT_EQ(user_cache_folder_for("relative", "/home/u"), "/home/u/.cache/");
    EXPECT_EQ(user_cache_folder_for(nullptr, "/home/u/"), "/home/u/.cache/");
    EXPECT_EQ(user_cache_folder_for(nullptr, nullptr), "");
    EXPECT_FALSE(make_private_stage_folder("").ok());
    EXPECT_EQ(ansi_to_utf8("/opt/Kestrune Vaxel/\xC3\xA9t\xC3\xA9/"), "/opt/Kestrune Vaxel/\xC3\xA9t\xC3\xA9/");
    EXPECT_EQ(ansi_to_utf8(""), "");
}

TEST(UpdateStage, AStageParentThatOthersCanWriteIsRefused) {
    TempDir temp;
    fs::create_directory(temp.path() / "KestruneVaxel");
    // Anyone who can write to the parent could swap a stage folder for another, so the existing
    // folder is refused instead of being reused.
    fs::permissions(temp.path() / "KestruneVaxel", fs::perms(0777));
    EXPECT_EQ(make_private_stage_folder(temp.str()).error(), "Could not find a temp folder.");
    // The folder has to go first so that the link can take its name.
    fs::remove(temp.path() / "KestruneVaxel");
    // The link leads to a real folder, so a check that followed links would accept it.
    fs::create_directory_symlink(temp.path(), temp.path() / "KestruneVaxel");
    EXPECT_FALSE(make_private_stage_folder(temp.str()).ok());
}

}  // namespace
}  // namespace kestrune
