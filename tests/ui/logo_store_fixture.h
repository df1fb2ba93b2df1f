#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_vendor_server.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "ui/logo_store.h"

namespace kestrune::ui::testing {

// A logo store on a fake clock and a temp logos folder, downloading from the
// fake vendor server.
class LogoStoreFixture : public ::testing::Test {
protected:
    LogoStoreFixture() { store_ = make_store(); }

    std::unique_ptr<LogoStore> make_store() {
        LogoStoreOptions options;
        options.folder = logos_folder();
        options.base_url = vendor_.base_url();
        options.clock = &clock_;
        options.timeout_ms = 5'000;
        return std::make_unique<LogoStore>(std::move(options));
    }

    std::string logos_folder() const { return home_.str() + "/logos"; }
    std::string cache_file(const std::string& symbol) const { return logos_folder() + "/" + symbol + ".png"; }
    static std::string logo_path(const std::string& symbol) { return "/logos/" + symbol + ".png"; }

    void write_cache_file(const std::string& symbol, const std::string& bytes) const {
        std::filesystem::create_directories(logos_folder());
        std::ofstream(cache_file(symbol), std::ios::binary) << bytes;
    }
    std::string read_cache_file(const std::string& symbol) const {
        return kestrune::testing::file_text(cache_file(symbol));
    }

    std::size_t downloads_of(const std::string& symbol) const { return vendor_.requests_to(logo_path(symbol)).size(); }

    // Waits for the symbol's worker to settle it in that state.
    bool settles_as(const std::string& symbol, LogoState state) const {
        return kestrune::testing::eventually([&] {
            return store_->state(symbol) == state && store_->in_flight().empty() && store_->queued().empty();
        });
    }

    kestrune::testing::TempDir home_;
    kestrune::testing::FakeVendorServer vendor_;
    kestrune::testing::FakeClock clock_;
    std::unique_ptr<LogoStore> store_;  // last: its workers end before the server goes
};

}  // namespace kestrune::ui::testing
