/*
 * Drives check_for_update against a fake server on loopback and a fixed clock, so the request and
 * the verdict can both be checked exactly. The fixture builds the site from the server's address
 * and compares what it publishes with installed version 1.2.59. The check asks for /version.json
 * first and turns to /version.js when the first gives no version. When neither can be read, the
 * result carries an error text, no latest version and no update.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/update_site.h"
#include "support/fake_clock.h"
#include "support/fake_vendor_server.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeVendorServer;
using testing::HttpReply;

class UpdateCheckTest : public ::testing::Test {
protected:
    // The site borrows a pointer to the fixture's clock, so it must not outlive the test.
    UpdateSite site() {
        UpdateSite site;
        site.base_url = server.base_url();
        site.clock = &clock;
        return site;
    }
    UpdateCheck check() { return check_for_update(site(), "1.2.59"); }

    FakeClock clock{1'765'800'000'123};
    FakeVendorServer server;
};

TEST_F(UpdateCheckTest, ANewerPublishedVersionIsAnUpdate) {
    server.publish_version(R"({"version":"1.3.0","notes":"faster scout"})");
    const UpdateCheck result = check();
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.current_version, "1.2.59");
    EXPECT_EQ(result.latest_version, "1.3.0");
    EXPECT_TRUE(result.update_available);
    const auto requests = server.requests_to("/version.json");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "t=1765800000123") << "a cache-buster of the clock's milliseconds";
    EXPECT_TRUE(server.requests_to("/version.js").empty());
}

TEST_F(UpdateCheckTest, TheSameOrAnOlderVersionIsNoUpdate) {
    // 1.2.058 reads as 1.2.58, one below the installed 1.2.59; the leading zero does not make it
    // larger.
    for (const char* published : {"1.2.59", "1.2.058", "1.1.99", "0.9.0"}) {
        server.publish_version(published);
        const UpdateCheck result = check();
        EXPECT_EQ(result.error, "") << published;
        EXPECT_FALSE(result.update_available) << published;
    }
}

TEST_F(UpdateCheckTest, VersionJsIsTheFallbackWhenVersionJsonCannotBeRead) {
    // This reply stays in place for the second check below, where version.json exists but holds no
    // version.
    server.reply("GET", "/version.js", HttpReply::text(200, "window.KESTRUNE_VERSION = \"1.2.60\";\n"));
    const UpdateCheck result = check();  // /version.json answers 404
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.latest_version, "1.2.60");
    EXPECT_TRUE(result.update_available);
    // A version.json without a version falls back too.
    server.publish_version("{\"version\":\"beta\"}");
    EXPECT_EQ(check().latest_version, "1.2.60");
}

TEST_F(UpdateCheckTest, NoReadableVersionIsTheCheckError) {
    const std::string error = "Could not read the version on 127.0.0.1.";
    EXPECT_EQ(check().error, error) << "nothing published";
    // A six-digit part is not a version, and version.js is not published, so the fallback fails as
    // well.
    server.publish_version("{\"version\":\"123456.0.0\"}");
    const UpdateCheck six_digits = check();
    EXPECT_EQ(six_digits.error, error);
    EXPECT_FALSE(six_digits.update_available);
    EXPECT_EQ(six_digits.latest_version, "");
    // Both bodies hold a readable 1.3.0, so the status codes alone cause the error.
    server.reply("GET", "/version.json", HttpReply::text(500, "1.3.0"));
    server.reply("GET", "/version.js", HttpReply::text(503, "1.3.0"));
    EXPECT_EQ(check().error, error) << "only status 200 counts";
}

TEST_F(UpdateCheckTest, AReplyOverTheLimitIsRefused) {
    // The readable version stands first and the padding takes the body five bytes over the limit,
    // so a check that read just the start would wrongly succeed.
    server.publish_version("1.3.0" + std::string(kSmallFileMaxBytes, ' '));
    EXPECT_EQ(check().error, "Could not read the version on 127.0.0.1.");
    const Result<std::string> body = site_get(server.base_url() + "/version.json", 5000, 1000);
    EXPECT_EQ(body.error(), "Download is larger than the update limit");
}

TEST(UpdateSiteText, HostNameAndCacheBuster) {
    EXPECT_EQ(update_site_host(kUpdateSiteBase), "updates.kestrunevaxel.com");
    EXPECT_EQ(update_site_host("not a url"), "");
    const FakeClock clock(42);
    EXPECT_EQ(with_cache_buster("https://updates.kestrunevaxel.com/version.json", clock),
              "https://updates.kestrunevaxel.com/version.json?t=42");
}

TEST(UpdateSiteText, PlainHttpReachesOnlyLoopback) {
    // The refusal comes from the URL itself, as plain http is accepted for loopback hosts such as
    // the fake server's.
    const Result<std::string> body = site_get("http://example.com/version.json", 1000, 1000);
    EXPECT_EQ(body.error(), "Invalid URL");
}

}  // namespace
}  // namespace kestrune
