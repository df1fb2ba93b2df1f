#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/storage/data_folder.h"
#include "scout/symbol_search.h"
#include "scout/ticker_universe.h"
#include "scout/test_files.h"
#include "support/temp_dir.h"

namespace {

using kestrune::SymbolSuggestion;

// The one test of this program that builds the process's universe: from the
// calling thread's data folder, on the first call, and never again.
TEST(ProcessTickerUniverse, BuildsFromTheDataFolderOnFirstUseAndKeepsIt) {
    kestrune::testing::TempDir dir;
    kestrune::testing::write_universe_file(dir.str() + "/ticker_universe.json", 600, "U");
    {
        const kestrune::ScopedDataFolder folder(dir.str());
        EXPECT_EQ(kestrune::find_local_symbols("u1000", 3),
                  (std::vector<SymbolSuggestion>{{"U100000", ""}, {"U100001", ""}, {"U100002", ""}}));
    }
    EXPECT_TRUE(kestrune::process_ticker_universe().built());

    // A changed file is not read again.
    kestrune::testing::write_universe_file(dir.str() + "/ticker_universe.json", 600, "V");
    const kestrune::ScopedDataFolder folder(dir.str());
    const std::vector<SymbolSuggestion> found = kestrune::search_symbols("U10059", nullptr);
    EXPECT_EQ(found, (std::vector<SymbolSuggestion>{{"U100590", ""}, {"U100591", ""}, {"U100592", ""},
                                                    {"U100593", ""}, {"U100594", ""}, {"U100595", ""},
                                                    {"U100596", ""}, {"U100597", ""}, {"U100598", ""},
                                                    {"U100599", ""}}));
    EXPECT_TRUE(kestrune::find_local_symbols("V", 12).empty());
}

}  // namespace
