#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "ui/web_page_opener.h"

namespace kestrune::ui {
namespace {

// A stand-in for the desktop's opener: writes each argument it was given on
// a line of its own into `args.txt` beside it.
class FakeOpener {
public:
    FakeOpener() {
        const std::filesystem::path script = dir_.path() / "fake-opener";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_path()
                              << ".tmp' && mv '" << args_path() << ".tmp' '" << args_path() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        path_ = script.string();
    }
    const std::string& path() const { return path_; }
    std::string args_path() const { return (dir_.path() / "args.txt").string(); }
    // The arguments of the finished run; empty until it ran.
    std::vector<std::string> arguments() const {
        std::vector<std::string> lines;
        std::ifstream in(args_path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    testing::TempDir dir_;
    std::string path_;
};

TEST(WebPageOpener, StartsTheOpenerWithTheAddressAsItsOnlyArgumentAndNoShell) {
    FakeOpener fake;
    WebPageOpener opener(fake.path());
    // A shell would split this, run the second command and expand the
    // variable; the opener must see it whole.
    const std::string url = "https://example.test/a b;touch pwned $HOME`id`";
    ASSERT_TRUE(opener.open(url).ok());
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(fake.args_path()); }));
    EXPECT_EQ(fake.arguments(), std::vector<std::string>{url});
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    // The ended opener is collected, not left a zombie.
    ASSERT_TRUE(testing::eventually([&] {
        opener.reap();
        return opener.running() == 0;
    }));
}

TEST(WebPageOpener, TheBrokerPagesAreTheCompiledInAddresses) {
    struct Case {
        Status (*open_page)(WebPageOpener&);
        const char* url;
    };
    for (const Case c : {Case{open_tradier_token_page, kTradierTokenPage}, Case{open_alpaca_signup_page, kAlpacaSignupPage}}) {
        FakeOpener fake;
        WebPageOpener opener(fake.path());
        ASSERT_TRUE(c.open_page(opener).ok());
        ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(fake.args_path()); }));
        EXPECT_EQ(fake.arguments(), std::vector<std::string>{c.url});
        EXPECT_TRUE(std::string(c.url).starts_with("https://")) << c.url;
    }
}

TEST(WebPageOpener, AMissingOpenerSaysSoAndNamesThePage) {
    WebPageOpener opener("kestrune-no-such-opener");
    const Status opened = opener.open(kTradierTokenPage);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.code(), ErrorCode::not_found);
    EXPECT_NE(opened.message().find("kestrune-no-such-opener was not found"), std::string::npos) << opened.message();
    EXPECT_NE(opened.message().find(kTradierTokenPage), std::string::npos) << opened.message();
    EXPECT_EQ(opener.running(), 0U);
}

}  // namespace
}  // namespace kestrune::ui
