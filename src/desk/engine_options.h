#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/net/vendor_hosts.h"
#include "foundation/storage/data_folder_lock.h"
#include "foundation/time/clock.h"
#include "market/alpaca/alpaca_endpoints.h"
#include "market/tradier/tradier_client.h"

namespace kestrune {

class SimBroker;

// Who runs the desk passes once the desk is connected.
enum class WorkerMode {
    thread,  // the desk's own worker thread
    caller,  // nobody: the caller drives each pass with tick_once()
};

// What the Engine takes from outside besides its folder.
struct EngineOptions {
    Clock* wall_clock = &system_clock();      // epoch times of files and journals
    Clock* interval_clock = &steady_clock();  // throttles and intervals
    // Where the program lies, for settings and champion candidates; unset:
    // the running program's folder.
    std::optional<std::string> program_folder;
    WorkerMode worker = WorkerMode::thread;
    TradierEndpoints tradier_endpoints;
    AlpacaEndpoints alpaca_endpoints;
    std::string calibration_origin = std::string(kUpdateSiteBase);
    // The data folder's lock when the caller took it already (the program
    // takes it before its window opens); unset, the Engine takes it.
    std::shared_ptr<DataFolderLock> folder_lock;
    // The built-in paper account, when the caller keeps a handle on it; it
    // is loaded from the data folder as the desk's own one is. Unset, the
    // Engine makes its own at the default start cash on the wall clock.
    std::shared_ptr<SimBroker> paper_book;
};

}  // namespace kestrune
