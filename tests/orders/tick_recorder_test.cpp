/*
 * Pins down the tick file format and the moments at which buffered ticks reach the disk. Quotes go
 * in through record and are held per ticker until a full buffer, a change of day, flush_all or the
 * destructor writes them to a file for that day and ticker. The tests then compare sizes or raw
 * bytes under a temporary folder. They also cover which times and tickers are accepted, how
 * damaged files are mended, and what a failed write reports.
 */
#include "orders/tick_recorder.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Eastern wall times as epoch ms (worked out with the tz database).
constexpr std::int64_t kJan14_0930 = 1'736'865'000'000;
constexpr std::int64_t kJan14_1000 = 1'736'866'800'000;
constexpr std::int64_t kJan15_1000 = 1'736'953'200'000;

// Bid and ask sit one cent either side of last. The source matters to the file: "timesale" sets a
// record's final trade byte to 1, while "summary" leaves it 0.
Quote quote_at(std::int64_t ms, double last = 100, std::string source = "quote") {
    Quote quote;
    quote.bid = last - 0.01;
    quote.ask = last + 0.01;
    quote.last = last;
    quote.updated_ms = ms;
    quote.source = std::move(source);
    return quote;
}

std::string file_bytes(const fs::path& path) {
    return kestrune::testing::file_text(path);
}

// A missing file counts as 0, the same as an empty one, so tests that need the file to be absent
// ask fs::exists instead.
std::uintmax_t size_of(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Each test gets its own folder and recorder. The folder is declared first because the recorder's
// root is built from it, and because the recorder is then destroyed first, while the folder is
// still there for its last flush.
class TickRecorderTest : public ::testing::Test {
protected:
    fs::path day_file(const std::string& ticker, int day = 20250114) const {
        return dir_.path() / "ticks" / std::to_string(day) / (ticker + ".ktk");
    }
    // The magic takes 4 bytes. A record takes 41: 8 for the time, 12 for three prices, 12 for
    // three sizes, 8 for the volume and 1 for the trade flag. Two records make 86 bytes.
    static std::uintmax_t file_of(std::size_t records) { return 4 + 41 * records; }

    testing::TempDir dir_;
    TickRecorder recorder_{(dir_.path() / "ticks").string()};
};

// Prices and sizes are stored as 4-byte floats and the volume as an 8-byte double, with no padding
// between fields. 123.456789 is therefore rounded to the nearest float, while 123.25 and 123.5 are
// kept exactly.
TEST_F(TickRecorderTest, WritesTheMagicAndPackedLittleEndianRecords) {
    Quote first = quote_at(kJan14_1000, 123.456789, "timesale");
    first.bid = 123.25;
    first.ask = 123.5;
    first.bid_size = 100;
    first.ask_size = 200;
    first.last_size = 50;
    first.volume = 12'345'678;
    Quote second = quote_at(kJan14_1000 + 1, 0.15, "summary");
    second.bid = 0.1;
    second.ask = 0.2;
    second.bid_size = 1;
    second.ask_size = 2;
    second.last_size = 3;
    second.volume = 1.5;
    recorder_.record("AAPL", first);
    recorder_.record("AAPL", second);
    (void)recorder_.flush_all();
    // Packed independently of the recorder, field by field.
    const unsigned char expected[] = {
        0x4b, 0x54, 0x4b, 0x31,                                                          // "KTK1"
        0x80, 0x21, 0x54, 0x65, 0x94, 0x01, 0x00, 0x00,                                  // ts_ms
        0x00, 0x80, 0xf6, 0x42, 0x00, 0x00, 0xf7, 0x42, 0xe0, 0xe9, 0xf6, 0x42,          // bid ask last
        0x00, 0x00, 0xc8, 0x42, 0x00, 0x00, 0x48, 0x43, 0x00, 0x00, 0x48, 0x42,          // sizes
        0x00, 0x00, 0x00, 0xc0, 0x29, 0x8c, 0x67, 0x41,                                  // volume
        0x01,                                                                            // trade
        0x81, 0x21, 0x54, 0x65, 0x94, 0x01, 0x00, 0x00,                                  //
        0xcd, 0xcc, 0xcc, 0x3d, 0xcd, 0xcc, 0x4c, 0x3e, 0x9a, 0x99, 0x19, 0x3e,          //
        0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40,          //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f,                                  //
        0x00};
    // The length is passed explicitly because the bytes contain zeros, which would otherwise end
    // the string early.
    EXPECT_EQ(file_bytes(day_file("AAPL")), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

// The session includes 09:30:00.000 and excludes 16:00:00.000, Eastern time. The January and July
// rows show that daylight saving is followed: the open is 14:30 UTC in one and 13:30 UTC in the
// other. Zero and negative times are dropped.
TEST_F(TickRecorderTest, RecordsTheRegularSessionByTheQuotesOwnTime) {
    struct Case {
        std::int64_t ms;
        bool recorded;
        int day;
    };
    const Case cases[] = {
        {1'736'864'999'999, false, 20250114},  // 09:29:59.999 EST
        {1'736'865'000'000, true, 20250114},   // 09:30:00.000
        {1'736'888'399'999, true, 20250114},   // 15:59:59.999
        {1'736'888'400'000, false, 20250114},  // 16:00:00.000
        {1'752'586'199'999, false, 20250715},  // 09:29:59.999 EDT
        {1'752'586'200'000, true, 20250715},
        {1'752'609'599'999, true, 20250715},
        {1'752'609'600'000, false, 20250715},
        {0, false, 19700101},
        {-5, false, 19700101},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A ticker per case, T0 to T9, keeps cases of the same day in separate files, so each size
        // reflects one quote.
        const std::string ticker = "T" + std::to_string(n++);
        recorder_.record(ticker, quote_at(c.ms));
        (void)recorder_.flush_all();
        EXPECT_EQ(size_of(day_file(ticker, c.day)), c.recorded ? file_of(1) : 0u) << c.ms;
    }
}

TEST_F(TickRecorderTest, SeveralFlushesAppendAfterOneMagic) {
    for (int i = 0; i < 3; ++i) recorder_.record("AAPL", quote_at(kJan14_1000 + i));
    (void)recorder_.flush_all();
    for (int i = 0; i < 5; ++i) recorder_.record("AAPL", quote_at(kJan14_1000 + 10 + i));
    (void)recorder_.flush_all();
    const std::string bytes = file_bytes(day_file("AAPL"));
    // Eight records after a single magic: 4 + 41 * 8 = 332. A second magic from the later flush
    // would make it 336.
    EXPECT_EQ(bytes.size(), 332u);
    EXPECT_EQ(bytes.substr(0, 4), "KTK1");
    EXPECT_EQ(bytes.find("KTK1", 1), std::string::npos);
}

TEST_F(TickRecorderTest, AnEmptyFileGetsTheMagic) {
    // Opening a stream does not create folders, so the day folder has to exist before the empty
    // file can be made.
    fs::create_directories(day_file("AAPL").parent_path());
    std::ofstream(day_file("AAPL")).close();
    recorder_.record("AAPL", quote_at(kJan14_1000));
    (void)recorder_.flush_all();
    EXPECT_EQ(file_bytes(day_file("AAPL")).substr(0, 4), "KTK1");
    EXPECT_EQ(size_of(day_file("AAPL")), file_of(1));
}

TEST_F(TickRecorderTest, TheFullBufferIsWrittenAtOnce) {
    // Stops one tick short of the threshold, so nothing may be on disk yet; the next record call
    // fills the buffer and writes it without a flush.
    for (std::size_t i = 0; i + 1 < TickRecorder::kFlushThreshold; ++i) {
        recorder_.record("AAPL", quote_at(kJan14_1000 + static_cast<std::int64_t>(i)));
    }
    EXPECT_FALSE(fs::exists(day_file("AAPL")));
    recorder_.record("AAPL", quote_at(kJan14_1000 + 5000));
    EXPECT_EQ(size_of(day_file("AAPL")), file_of(TickRecorder::kFlushThreshold));
    (void)recorder_.flush_all();  // the buffer was emptied: nothing more to write
    EXPECT_EQ(size_of(day_file("AAPL")), file_of(TickRecorder::kFlushThreshold));
}

TEST_F(TickRecorderTest, ANewDayWritesTheOldDayFirst) {
    recorder_.record("AAPL", quote_at(kJan14_1000));
    recorder_.record("AAPL", quote_at(kJan14_1000 + 1));
    recorder_.record("MSFT", quote_at(kJan14_1000));
    // Exactly 24 hours after the first tick. The new day writes out AAPL's two earlier ticks only:
    // this tick stays in the buffer, and so does MSFT's, until flush_all.
    recorder_.record("AAPL", quote_at(kJan15_1000));
    EXPECT_EQ(size_of(day_file("AAPL")), file_of(2));
    EXPECT_FALSE(fs::exists(day_file("AAPL", 20250115)));
    EXPECT_FALSE(fs::exists(day_file("MSFT")));
    (void)recorder_.flush_all();
    EXPECT_EQ(size_of(day_file("AAPL", 20250115)), file_of(1));
    EXPECT_EQ(size_of(day_file("MSFT")), file_of(1));
}

TEST_F(TickRecorderTest, ATornFileIsCutBackToWholeRecords) {
    recorder_.record("AAPL", quote_at(kJan14_0930));
    (void)recorder_.flush_all();
    const std::string whole = file_bytes(day_file("AAPL"));
    // Leaves 45 + 17 = 62 bytes, which is one whole record and part of another. The next write
    // must cut back to 45 before appending, giving 86; appending straight after the tail would
    // misalign every later record.
    std::ofstream(day_file("AAPL"), std::ios::binary | std::ios::app) << std::string(17, '\x7f');

    recorder_.record("AAPL", quote_at(kJan14_0930 + 1));
    (void)recorder_.flush_all();
    const std::string repaired = file_bytes(day_file("AAPL"));
    // Must stop the test on failure, since the lines below index into the second record.
    ASSERT_EQ(repaired.size(), file_of(2));
    EXPECT_EQ(repaired.substr(0, whole.size()), whole);
    std::int64_t ts_ms = 0;  // the new record's time, little-endian right after the whole one
    // Starts at the highest byte and shifts down to the lowest. The cast to unsigned char keeps
    // bytes of 0x80 and above from being sign-extended over the bits already gathered.
    for (int i = 7; i >= 0; --i) ts_ms = ts_ms << 8 | static_cast<unsigned char>(repaired[whole.size() + i]);
    EXPECT_EQ(ts_ms, kJan14_0930 + 1);
    EXPECT_NE(Log::instance().snapshot().back().text.find("Repaired torn tick file"), std::string::npos);

    // A torn magic starts the file again.
    std::ofstream(day_file("MSFT", 20250114), std::ios::binary) << "KT";
    // Two bytes are less than the magic itself, so no record can be kept and the file ends up as
    // if new. The day folder is already there from AAPL's flush.
    recorder_.record("MSFT", quote_at(kJan14_0930));
    (void)recorder_.flush_all();
    EXPECT_EQ(size_of(day_file("MSFT")), file_of(1));
    EXPECT_EQ(file_bytes(day_file("MSFT")).substr(0, 4), "KTK1");
}

TEST_F(TickRecorderTest, BadTickersWriteNothingAndAreLoggedOnce) {
    // The explicit length keeps the embedded NUL; a plain literal would stop at "A", which is a
    // different ticker.
    const std::string bad[] = {"../../evil", "A/B", "aapl", " AAPL", "TOOLONGTICKER1", "..\\x", std::string("A\0B", 3)};
    for (int round = 0; round < 2; ++round) {
        for (const std::string& ticker : bad) recorder_.record(ticker, quote_at(kJan14_1000));
    }
    recorder_.record("BRK.B", quote_at(kJan14_1000));
    (void)recorder_.flush_all();
    std::vector<fs::path> written;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        if (entry.is_regular_file()) written.push_back(entry.path());
    }
    // The walk covers the whole temporary folder, not just ticks, because "../../evil" joined to a
    // day folder would land directly in it. BRK.B shows that a dot inside a ticker is accepted.
    EXPECT_EQ(written, std::vector<fs::path>{day_file("BRK.B")});
    std::size_t lines = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.text.find("\"../../evil\" — not a valid ticker") != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, 1u);
}

TEST(TickRecorder, TheDestructorFlushesIntoTheDataFolder) {
    testing::TempDir dir;
    // Must be in place before the recorder is built without a root, which then writes to ticks
    // under this folder.
    ScopedDataFolder folder(dir.str());
    {
        TickRecorder recorder;
        recorder.record("SPY", quote_at(kJan14_1000));
    }
    EXPECT_EQ(size_of(dir.path() / "ticks" / "20250114" / "SPY.ktk"), 45u);
}

TEST(TickRecorder, AnUnwritableRootLosesTheBatchAndGoesOn) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "blocker").close();
    // A regular file stands where a parent folder is needed, so the ticks folder cannot be created
    // and every flush with data fails.
    TickRecorder recorder((dir.path() / "blocker" / "ticks").string());
    recorder.record("SPY", quote_at(kJan14_1000));
    EXPECT_FALSE(recorder.flush_all().ok());
    EXPECT_FALSE(recorder.write_problem().empty());
    // A new tick gives the second flush something to write, showing that the recorder still takes
    // quotes after a failure and reports the next one too.
    recorder.record("SPY", quote_at(kJan14_1000 + 1));
    EXPECT_FALSE(recorder.flush_all().ok());
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "blocker"));
}

}  // namespace
}  // namespace kestrune
