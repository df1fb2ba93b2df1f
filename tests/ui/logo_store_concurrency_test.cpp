/*
 * Runs the logo store with its real worker threads against the fake server: four downloads at once
 * with a queue behind them, shutdown and destruction while requests hang, and many replies
 * arriving while one thread pumps. ensure() only starts or queues work, so the tests wait for the
 * workers' results instead of expecting them at once. Nothing here advances the store's fake
 * clock; the delays and time limits are real time.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "ui/logo_png_maker.h"
#include "ui/logo_store.h"
#include "ui/logo_store_fixture.h"

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::eventually;
using kestrune::testing::HttpReply;
using testing::LogoStoreFixture;
using testing::make_png;

using LogoDownloads = LogoStoreFixture;

// Makes the running downloads comparable whatever order they are listed in. The queue is compared
// unsorted, because its order is part of what is checked.
std::vector<std::string> sorted(std::vector<std::string> symbols) {
    std::sort(symbols.begin(), symbols.end());
    return symbols;
}

TEST_F(LogoDownloads, SixSymbolsStartFourDownloadsAndQueueTwoThatFollowInOrder) {
    HttpReply first = HttpReply::text(404, "no logo");
    // Long enough to see all four places taken before A frees one. The other replies hang, so A's
    // place is the only one that opens.
    first.delay = 1'500ms;
    vendor_.reply("GET", logo_path("A"), first);
    for (const char* symbol : {"B", "C", "D", "E", "F"}) vendor_.hang(logo_path(symbol), "GET");

    for (const char* symbol : {"A", "B", "C", "D", "E", "F"}) store_->ensure(symbol);
    ASSERT_TRUE(eventually([&] { return store_->in_flight().size() == 4; }));
    EXPECT_EQ(sorted(store_->in_flight()), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(store_->queued(), (std::vector<std::string>{"E", "F"}));

    // A finishes; the first queued symbol takes its place.
    ASSERT_TRUE(eventually([&] { return store_->queued() == std::vector<std::string>{"F"}; }));
    EXPECT_EQ(store_->state("A"), LogoState::missing);
    // E leaves the queue before its request reaches the server, so the fifth request has to be
    // waited for. The first four may arrive in any order, but index 4 must be E.
    ASSERT_TRUE(vendor_.requests().size() >= 5 || eventually([&] { return vendor_.request_count() == 5; }));
    EXPECT_EQ(vendor_.requests()[4].path, logo_path("E"));
    EXPECT_EQ(sorted(store_->in_flight()), (std::vector<std::string>{"B", "C", "D", "E"}));

    // Four downloads hang: shutting down ends them at once.
    const auto started = std::chrono::steady_clock::now();
    // The returned list holds the textures the caller must delete; none was uploaded here.
    EXPECT_TRUE(store_->shut_down().empty());
    // Four seconds is less than the fixture's 5,000 ms download timeout, so a shutdown that waited
    // for the hanging requests to time out would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_TRUE(store_->in_flight().empty());
    EXPECT_TRUE(store_->queued().empty());
    // Still five: F was dropped from the queue and never requested.
    EXPECT_EQ(vendor_.request_count(), 5U);
}

TEST_F(LogoDownloads, DestroyingTheStoreWhileDownloadsHangEndsThemAndWritesNothing) {
    // Five symbols for four places, so the store is destroyed with downloads running and one still
    // queued.
    for (const char* symbol : {"HANG1", "HANG2", "HANG3", "HANG4", "HANG5"}) {
        vendor_.hang(logo_path(symbol), "GET");
        store_->ensure(symbol);
    }
    ASSERT_TRUE(vendor_.requests().size() >= 4 || eventually([&] { return vendor_.request_count() == 4; }));
    const auto started = std::chrono::steady_clock::now();
    store_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_FALSE(std::filesystem::exists(logos_folder()));
}

// A reply that arrives while the store shuts down is dropped: no entry, no
// cache file, no pixels.
TEST_F(LogoDownloads, ALateReplyAfterShutDownIsDropped) {
    HttpReply slow = HttpReply::text(200, make_png(8, 8));
    slow.delay = 300ms;
    vendor_.reply("GET", logo_path("LATE"), slow);
    store_->ensure("LATE");
    // Makes sure the download is under way, so the shutdown meets a running request and not a
    // queued one.
    ASSERT_TRUE(eventually([&] { return vendor_.request_count() == 1; }));
    EXPECT_TRUE(store_->shut_down().empty());
    // The reply is due 300 ms after its request, so it would have come within this wait.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(store_->state("LATE").has_value());
    EXPECT_TRUE(store_->take_decoded().empty());
    EXPECT_FALSE(std::filesystem::exists(cache_file("LATE")));
}

// The interface thread pumps and draws while workers deliver many logos.
TEST_F(LogoDownloads, ManyLogosArriveWhileTheInterfaceThreadPumps) {
    const std::string png = make_png(40, 20);
    std::vector<std::string> symbols;
    for (int i = 0; i < 24; ++i) {
        symbols.push_back("S" + std::to_string(i));
        vendor_.reply("GET", logo_path(symbols.back()), HttpReply::text(200, png));
    }
    unsigned next_texture = 1;
    std::size_t ready = 0;
    ASSERT_TRUE(eventually([&] {
        // Asking again on each round mimics a drawing loop. Repeats cost nothing: the request
        // count below stays at one per symbol.
        for (const std::string& symbol : symbols) store_->ensure(symbol);
        for (LogoUpload& upload : store_->take_decoded()) {
            // Zero means the store kept the texture. Names start at 1 because 0 stands for no
            // texture.
            EXPECT_EQ(store_->finish_upload(upload.symbol, LogoTexture{next_texture++, 40, 20}), 0U);
            ++ready;
        }
        return ready == symbols.size();
    }));
    for (const std::string& symbol : symbols) EXPECT_EQ(store_->state(symbol), LogoState::ready) << symbol;
    EXPECT_EQ(vendor_.request_count(), symbols.size());
    EXPECT_EQ(store_->shut_down().size(), symbols.size());
}

}  // namespace
}  // namespace kestrune::ui
