#include <iostream>

#include "foundation/curl_global.h"
#include "foundation/data_folder.h"
#include "foundation/log.h"

int main() {
    // libcurl's global set-up is not thread-safe: do it before any thread runs.
    kestrune::curl_global_start();
    std::string folder = kestrune::data_folder();
    const kestrune::Status usable = kestrune::check_data_folder(folder);
    if (!usable.ok) {
        kestrune::log_error("ENGINE", usable.message);
        std::cerr << "Kestrune Vaxel: " << usable.message << std::endl;
        return 1;
    }
    kestrune::log_info("ENGINE", "Data folder: " + folder);
    std::cout << "Kestrune Vaxel data folder: " << folder << std::endl;
    return 0;
}
