#include <iostream>

#include "foundation/curl_global.h"
#include "foundation/data_folder.h"
#include "foundation/log.h"

int main() {
    // libcurl's global set-up is not thread-safe: do it before any thread runs.
    kestrune::curl_global_start();
    std::string folder = kestrune::data_folder();
    kestrune::log_info("ENGINE", "Data folder: " + folder);
    std::cout << "Kestrune Vaxel data folder: " << folder << std::endl;
    return 0;
}
