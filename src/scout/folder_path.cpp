/*
 * Joins a folder and a name: "data" and "a.json" give "data/a.json".
 */
#include "scout/folder_path.h"

namespace kestrune {

std::string path_in_folder(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace kestrune
