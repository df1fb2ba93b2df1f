#include "foundation/result.h"

#include <gtest/gtest.h>

namespace {

using kestrune::ErrorCode;
using kestrune::Status;

// A caller that forgets the code must never be able to build a failure that
// reads as success: the code "none" becomes "failed".
TEST(Status, AFailureAlwaysCarriesACode) {
    const struct {
        ErrorCode given;
        ErrorCode kept;
    } cases[] = {
        {ErrorCode::none, ErrorCode::failed},
        {ErrorCode::failed, ErrorCode::failed},
        {ErrorCode::timeout, ErrorCode::timeout},
        {ErrorCode::not_found, ErrorCode::not_found},
    };
    for (const auto& c : cases) {
        const Status status = Status::failure("Could not write x", c.given);
        EXPECT_FALSE(status.ok());
        EXPECT_FALSE(static_cast<bool>(status));
        EXPECT_EQ(status.code(), c.kept);
        EXPECT_EQ(status.message(), "Could not write x");
    }
    const Status fine = Status::success();
    EXPECT_TRUE(fine.ok());
    EXPECT_EQ(fine.code(), ErrorCode::none);
    EXPECT_TRUE(fine.message().empty());
}

}  // namespace
