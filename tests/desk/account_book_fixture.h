#pragma once

#include <string>

#include "desk/account_book.h"
#include "desk/fake_account_host.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

// An account book over a fake desk, a paper book at its default start cash
// and a temporary data folder, on fake clocks.
struct AccountBookParts {
    FakeClock wall;
    FakeClock steady{1'000'000};
    FakeAccountHost host;
    TempDir folder;
    SimBroker paper_book{SimBroker::kDefaultStartCash, wall};
    AccountBook book{host, paper_book, wall, steady, folder.str() + "/"};
};

}  // namespace kestrune::testing
