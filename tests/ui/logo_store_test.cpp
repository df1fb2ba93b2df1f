/*
 * Follows logos through the store on one thread: ensure() looks for a cache file or starts a
 * download, take_decoded() hands out pixels, finish_upload() records the texture made from them,
 * and shut_down() returns the texture names still to be deleted. A logo is loading until its
 * upload is finished, then ready; a failure leaves it idle until its retry is due, or missing once
 * the store gives up. Retry waits run on the fake clock and are stepped by hand, while downloads
 * run on real workers and have to be waited for.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "ui/logo_png_maker.h"
#include "ui/logo_store.h"
#include "ui/logo_store_fixture.h"

namespace kestrune::ui {
namespace {

using kestrune::testing::eventually;
using kestrune::testing::HttpReply;
using testing::LogoStoreFixture;
using testing::make_png;

using LogoStoreTest = LogoStoreFixture;

// Pumps until the symbol's pixels are ready for upload.
std::vector<LogoUpload> pump_until_decoded(LogoStore& store) {
    // take_decoded() hands out an upload once, so the loop stops at the first batch that is not
    // empty and keeps it. If the wait runs out the result is empty, which is why callers check its
    // size before indexing.
    std::vector<LogoUpload> uploads;
    eventually([&] {
        uploads = store.take_decoded();
        return !uploads.empty();
    });
    return uploads;
}

HttpReply png_reply(const std::string& png) {
    HttpReply reply = HttpReply::text(200, png);
    reply.headers.emplace_back("Content-Type", "image/png");
    return reply;
}

TEST(LogoSymbol, OnlyValidTickersOfLettersDigitsDashAndDotGetALogo) {
    EXPECT_EQ(logo_symbol("spy"), "SPY");
    EXPECT_EQ(logo_symbol(" brk.b "), "BRK.B");
    EXPECT_EQ(logo_symbol("BF-B"), "BF-B");
    // Twelve characters is the longest symbol accepted; the refused list has the same letters with
    // a thirteenth.
    EXPECT_EQ(logo_symbol("ABCDEFGHIJKL"), "ABCDEFGHIJKL");
    // The symbol becomes both a file name and part of a URL path, so slashes, backslashes, percent
    // signs and a leading ".." must not get through.
    for (const char* refused : {"A/B", "", "   ", "ABCDEFGHIJKLM", "BRK$", "^VIX", "../X", "A B", "A\\B", "A%2F"}) {
        EXPECT_FALSE(logo_symbol(refused).has_value()) << refused;
    }
}

TEST(LogoRetryDelay, WaitsOneTwoFourAndEightSecondsThenGivesUp) {
    // The wait doubles with each failure: 1,000 ms times 2 to the power of (failures - 1), so the
    // third gives 4,000. Five attempts have four waits between them, 15 seconds in all.
    EXPECT_EQ(logo_retry_delay_ms(1), 1'000);
    EXPECT_EQ(logo_retry_delay_ms(2), 2'000);
    EXPECT_EQ(logo_retry_delay_ms(3), 4'000);
    EXPECT_EQ(logo_retry_delay_ms(4), 8'000);
    EXPECT_EQ(kLogoMaxAttempts, 5);
}

TEST_F(LogoStoreTest, AnInvalidTickerGetsNoEntryNoFileAndNoRequest) {
    for (const char* symbol : {"A/B", "../../etc/passwd", "ABCDEFGHIJKLM", "BRK$"}) {
        store_->ensure(symbol);
        // No value at all, which differs from idle: the store keeps no record of a refused symbol.
        EXPECT_FALSE(store_->state(symbol).has_value()) << symbol;
    }
    EXPECT_TRUE(store_->take_decoded().empty());
    EXPECT_EQ(vendor_.request_count(), 0U);
    EXPECT_FALSE(std::filesystem::exists(logos_folder()));
}

TEST_F(LogoStoreTest, DownloadsCachesAndDecodesALogoTo128By64) {
    const std::string png = make_png(300, 150);
    vendor_.reply("GET", logo_path("BRK.B"), png_reply(png));
    store_->ensure("brk.b");
    // Holds even if the reply is already in, since only finish_upload() can make the logo ready.
    // The lower-case request is found under its upper-case symbol.
    EXPECT_EQ(store_->state("BRK.B"), LogoState::loading);

    const std::vector<LogoUpload> uploads = pump_until_decoded(*store_);
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].symbol, "BRK.B");
    EXPECT_EQ(uploads[0].pixels.width, 128);
    EXPECT_EQ(uploads[0].pixels.height, 64);
    // The cache keeps the downloaded bytes as they came, at 300x150; scaling applies only to the
    // pixels handed out.
    EXPECT_EQ(read_cache_file("BRK.B"), png);
    EXPECT_EQ(downloads_of("BRK.B"), 1U);

    // No OpenGL is involved: to the store, 7 is just a number it keeps and gives back at shutdown.
    EXPECT_EQ(store_->finish_upload("BRK.B", LogoTexture{7, 128, 64}), 0U);
    EXPECT_EQ(store_->state("BRK.B"), LogoState::ready);
    const std::optional<LogoTexture> texture = store_->texture("brk.b");
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ(texture->name, 7U);
    EXPECT_EQ(texture->width, 128);
    EXPECT_EQ(texture->height, 64);

    // Loaded once per run.
    clock_.advance(60'000);
    store_->ensure("BRK.B");
    EXPECT_TRUE(store_->take_decoded().empty());
    EXPECT_EQ(downloads_of("BRK.B"), 1U);
    EXPECT_EQ(store_->shut_down(), std::vector<unsigned>{7});
}

TEST_F(LogoStoreTest, ACachedLogoIsReadWithoutADownload) {
    write_cache_file("SPY", make_png(16, 16));
    store_->ensure("SPY");
    // One call with no waiting is enough, because a cached logo needs no worker.
    const std::vector<LogoUpload> uploads = store_->take_decoded();
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].pixels.width, 16);
    EXPECT_EQ(vendor_.request_count(), 0U);
}

TEST_F(LogoStoreTest, ABurstOfCachedLogosIsDecodedFourAFrame) {
    const std::string png = make_png(16, 16);
    for (int i = 0; i < 10; ++i) {
        const std::string symbol = "C" + std::to_string(i);
        write_cache_file(symbol, png);
        store_->ensure(symbol);
    }
    // Each call decodes at most four logos and leaves the rest for the next, so ten take three
    // calls: 4, 4 and 2.
    EXPECT_EQ(store_->take_decoded().size(), 4U);
    EXPECT_EQ(store_->take_decoded().size(), 4U);
    EXPECT_EQ(store_->take_decoded().size(), 2U);
    EXPECT_TRUE(store_->take_decoded().empty());
    EXPECT_EQ(vendor_.request_count(), 0U);
}

TEST_F(LogoStoreTest, EmptyAndOversizedCacheFilesAreIgnoredAndTheLogoDownloaded) {
    const std::string png = make_png(32, 32);
    struct Case {
        const char* symbol;
        std::size_t size;
    };
    // 600,000 bytes is over the 512 KiB limit. The zero-length file covers the other end.
    for (const Case c : {Case{"EMPTY", 0}, Case{"HUGE", 600'000}}) {
        write_cache_file(c.symbol, std::string(c.size, '\x89'));
        vendor_.reply("GET", logo_path(c.symbol), png_reply(png));
        store_->ensure(c.symbol);
        // The download starts before any take_decoded() call, so a bad size is noticed in ensure()
        // already. Bad content is found only when decoding.
        EXPECT_TRUE(eventually([&] { return downloads_of(c.symbol) == 1; })) << c.symbol;
        const std::vector<LogoUpload> uploads = pump_until_decoded(*store_);
        ASSERT_EQ(uploads.size(), 1U) << c.symbol;
        EXPECT_EQ(uploads[0].symbol, c.symbol);
        EXPECT_EQ(read_cache_file(c.symbol), png) << c.symbol;
    }
}

TEST_F(LogoStoreTest, ACorruptCacheFileIsDeletedAndFetchedAgainFromTheSamePump) {
    write_cache_file("MSFT", "not a png at all");
    const std::string png = make_png(64, 64);
    HttpReply slow = png_reply(png);
    // Holds the new download back long enough for the checks below to see the logo still loading.
    slow.delay = std::chrono::milliseconds(300);
    vendor_.reply("GET", logo_path("MSFT"), slow);
    store_->ensure("MSFT");
    // The size is acceptable, so ensure() takes the file as a cached logo and asks the server for
    // nothing yet.
    EXPECT_EQ(vendor_.request_count(), 0U);

    EXPECT_TRUE(store_->take_decoded().empty());
    // The bad copy is gone and its download already started, with no wait.
    EXPECT_FALSE(std::filesystem::exists(cache_file("MSFT")));
    // A worker may or may not have picked the download up yet, so either place counts.
    EXPECT_EQ(store_->in_flight().size() + store_->queued().size(), 1U);
    EXPECT_EQ(store_->state("MSFT"), LogoState::loading);

    const std::vector<LogoUpload> uploads = pump_until_decoded(*store_);
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].pixels.width, 64);
    EXPECT_EQ(read_cache_file("MSFT"), png);
    EXPECT_EQ(downloads_of("MSFT"), 1U);
}

TEST_F(LogoStoreTest, NotFoundAndGoneMarkTheLogoMissingForGood) {
    for (const int status : {404, 410}) {
        const std::string symbol = status == 404 ? "NOPE" : "GONE";
        vendor_.reply("GET", logo_path(symbol), HttpReply::text(status, "no logo"));
        store_->ensure(symbol);
        // Also waits until nothing is running or queued, so no late request can upset the count
        // below.
        ASSERT_TRUE(settles_as(symbol, LogoState::missing)) << status;
        // An hour, far beyond the longest retry wait of 8 seconds.
        clock_.advance(3'600'000);
        store_->ensure(symbol);
        EXPECT_TRUE(store_->take_decoded().empty());
        EXPECT_EQ(downloads_of(symbol), 1U) << status;
        EXPECT_FALSE(std::filesystem::exists(cache_file(symbol)));
    }
}

// Each failure waits 1, 2, 4 and 8 seconds before the next attempt; the
// fifth failure gives up. A server error, an empty body, a broken transfer
// and an over-long body all count.
TEST_F(LogoStoreTest, FailuresBackOffOneTwoFourEightSecondsThenTheLogoIsMissing) {
    HttpReply broken = HttpReply::text(200, std::string(1'000, 'x'));
    // Ends the transfer after 10 of its 1,000 bytes.
    broken.cut_after = 10;
    HttpReply empty = HttpReply::text(200, "");
    // One reply for each attempt, each failing in a different way; the last body is a single byte
    // over the limit.
    vendor_.reply_in_turn("GET", logo_path("FLAKY"),
                          {HttpReply::text(500, "down"), empty, broken, HttpReply::text(503, "busy"),
                           HttpReply::text(200, std::string(kMaxLogoBytes + 1, 'x'))});
    store_->ensure("FLAKY");
    ASSERT_TRUE(settles_as("FLAKY", LogoState::idle));
    EXPECT_EQ(downloads_of("FLAKY"), 1U);

    for (const std::int64_t wait_ms : {1'000, 2'000, 4'000, 8'000}) {
        const std::size_t before = downloads_of("FLAKY");
        // Checks both sides of the due time: for the 2,000 ms wait, nothing happens at 1,999 and
        // the next request goes out at 2,000. The fake clock stands still while a download fails,
        // so the wait is counted from exactly here.
        clock_.advance(wait_ms - 1);
        store_->ensure("FLAKY");
        EXPECT_EQ(store_->state("FLAKY"), LogoState::idle) << "too early after " << wait_ms;
        clock_.advance(1);
        store_->ensure("FLAKY");
        EXPECT_TRUE(eventually([&] { return downloads_of("FLAKY") == before + 1; })) << wait_ms;
        // The 8-second wait leads to the fifth attempt, whose failure is the last one allowed.
        const LogoState settled = wait_ms == 8'000 ? LogoState::missing : LogoState::idle;
        ASSERT_TRUE(settles_as("FLAKY", settled)) << wait_ms;
    }
    clock_.advance(3'600'000);
    store_->ensure("FLAKY");
    EXPECT_EQ(store_->state("FLAKY"), LogoState::missing);
    EXPECT_EQ(downloads_of("FLAKY"), 5U);
}

TEST_F(LogoStoreTest, ATextureThatCouldNotBeMadeCountsAsAFailure) {
    write_cache_file("IBM", make_png(8, 8));
    store_->ensure("IBM");
    ASSERT_EQ(store_->take_decoded().size(), 1U);
    // A texture named 0 reports that the upload failed. The zero returned means there is nothing
    // to delete.
    EXPECT_EQ(store_->finish_upload("IBM", LogoTexture{}), 0U);
    EXPECT_EQ(store_->state("IBM"), LogoState::idle);
    store_->ensure("IBM");
    EXPECT_EQ(store_->state("IBM"), LogoState::idle) << "waits a second first";
    clock_.advance(1'000);
    store_->ensure("IBM");
    // The cache file was kept after the failure, so the retry gets its pixels from disk in a
    // single call.
    ASSERT_EQ(store_->take_decoded().size(), 1U);
    EXPECT_EQ(store_->finish_upload("IBM", LogoTexture{3, 8, 8}), 0U);
    EXPECT_EQ(store_->state("IBM"), LogoState::ready);
}

TEST_F(LogoStoreTest, AfterShutDownNothingLoadsAndUploadsAreHandedBack) {
    write_cache_file("AAPL", make_png(8, 8));
    store_->ensure("AAPL");
    ASSERT_EQ(store_->take_decoded().size(), 1U);
    // The pixels were taken but no texture was reported yet, so the store has none to return.
    EXPECT_TRUE(store_->shut_down().empty());
    // The texture made meanwhile is the caller's to delete.
    EXPECT_EQ(store_->finish_upload("AAPL", LogoTexture{9, 8, 8}), 9U);
    store_->ensure("AAPL");
    store_->ensure("QQQ");
    EXPECT_FALSE(store_->state("QQQ").has_value());
    EXPECT_TRUE(store_->take_decoded().empty());
    EXPECT_EQ(vendor_.request_count(), 0U);
    // A second shutdown is allowed and has nothing left to return.
    EXPECT_TRUE(store_->shut_down().empty());
}

}  // namespace
}  // namespace kestrune::ui
