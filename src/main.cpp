#include <iostream>

#include "foundation/data_folder.h"
#include "foundation/log.h"

int main() {
    std::string folder = kestrune::data_folder();
    kestrune::log_info("ENGINE", "Data folder: " + folder);
    std::cout << "Kestrune Vaxel data folder: " << folder << std::endl;
    return 0;
}
