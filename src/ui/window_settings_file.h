#pragma once

#include <cstddef>
#include <string>

#include "foundation/result.h"
#include "foundation/storage/file_health.h"

namespace kestrune::ui {

// Dear ImGui's window settings, kept in imgui.ini under the desk's own file
// rules: read whole (no link followed, no FIFO waited on, at most
// kMaxBytes) and written atomically, never through a link. ImGui itself
// never opens the file (its IniFilename stays unset); it only hands the
// text over.
//
// Interface thread only, with the ImGui context current.
class WindowSettingsFile {
public:
    // Far above any window layout the desk makes.
    static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

    explicit WindowSettingsFile(std::string path);

    // Gives ImGui the file's settings; a missing file is none, anything
    // else that cannot be read is logged and left where it is.
    Status load();
    // Writes the settings when ImGui asks for it (io.WantSaveIniSettings).
    void save_when_wanted();
    // Writes the settings now (at close). The first failure is logged.
    Status save();

private:
    const std::string path_;
    FileHealth health_{"GLFW", "Saving imgui.ini"};
};

}  // namespace kestrune::ui
