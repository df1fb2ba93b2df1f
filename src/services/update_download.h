#pragma once

#include <string>
#include <string_view>

#include "foundation/result.h"
#include "services/update_signature.h"
#include "services/update_site.h"
#include "services/update_stage.h"

// The download half of a self-update: fetch the release, prove it is the
// vendor's, and unpack it into a private stage folder. Nothing of the
// installation changes here; apply_staged_update does that once the desk
// has shut down.
namespace kestrune {

// The installation an update replaces and where it is staged.
struct UpdateInstall {
    std::string install_folder;  // with '/'
    std::string program_name;    // the running program's file name
    std::string cache_folder;    // the user's cache folder, with '/'
    Ed25519PublicKey vendor_key = kVendorUpdateKey;
};

// The running program's installation: its folder and file name
// (/proc/self/exe), the user's cache folder and the vendor's key.
UpdateInstall this_installation();

// The text for an installation the desk cannot write to.
inline constexpr const char* kPackageManagerText = "Update through your package manager";

// Downloads the archive, its ".sha256", its ".manifest" and the manifest's
// ".sig"; checks the size, the checksum, the vendor's signature of the
// manifest, that the manifest names this archive and a release newer than
// `running_version`; and unpacks the archive into a new private folder.
// The failure texts are the panel's ("Download failed: …", "The download is
// too small to be the Kestrune Vaxel installer.", "The download does not
// match the checksum on the site. Nothing was replaced.", "The download is
// not signed by the vendor. Nothing was replaced.", …); on any failure the
// stage folder is gone again.
Result<StagedUpdate> download_and_apply_update(const UpdateSite& site, const UpdateInstall& install,
                                               std::string_view running_version);

}  // namespace kestrune
