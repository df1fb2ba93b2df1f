#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orders/manual_order_records.h"

namespace kestrune::testing {

// Every one of `requests` manual orders left exactly two results, "queued"
// listed before "done".
inline void expect_each_queued_then_done(const std::vector<ManualOrderResult>& results, int requests) {
    ASSERT_EQ(results.size(), 2U * static_cast<std::size_t>(requests));
    std::map<std::int64_t, std::vector<std::string>> by_id;
    for (const ManualOrderResult& result : results) by_id[result.id].push_back(result.status);
    ASSERT_EQ(by_id.size(), static_cast<std::size_t>(requests));
    for (const auto& [id, statuses] : by_id) {
        ASSERT_EQ(statuses.size(), 2U) << id;
        EXPECT_EQ(statuses[0], "queued") << id;
        EXPECT_EQ(statuses[1], "done") << id;
    }
}

}  // namespace kestrune::testing
