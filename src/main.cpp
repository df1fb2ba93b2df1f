#include <iostream>

#include "foundation/log.h"
#include "foundation/net/curl_global.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/data_folder_lock.h"
#include "foundation/storage/file_io.h"

int main() {
    // libcurl's global set-up is not thread-safe: do it before any thread runs.
    kestrune::curl_global_start();
    std::string folder = kestrune::data_folder();
    const kestrune::Status usable = kestrune::check_data_folder(folder);
    if (!usable.ok()) {
        kestrune::log_error("ENGINE", usable.message());
        std::cerr << "Kestrune Vaxel: " << usable.message() << std::endl;
        return 1;
    }
    // Held until the process ends: a second desk on this folder stops here.
    kestrune::Result<kestrune::DataFolderLock> lock = kestrune::DataFolderLock::take(folder);
    if (!lock.ok()) {
        kestrune::log_error("ENGINE", lock.error());
        std::cerr << "Kestrune Vaxel: " << lock.error() << std::endl;
        return 1;
    }
    for (const std::string& name : kestrune::remove_stale_staging_files(folder)) {
        kestrune::log_info("ENGINE", "Removed " + name + ", left by an interrupted write");
    }
    kestrune::log_info("ENGINE", "Data folder: " + folder);
    std::cout << "Kestrune Vaxel data folder: " << folder << std::endl;
    return 0;
}
