/*
 * Joins fixed JSON text around the caller's date to give a calendar reply with one confirmed
 * earnings event.
 */
#pragma once

#include <string>

namespace kestrune::testing {

// Tradier's corporate calendar for KSTR: a report on `date`, after the close.
inline std::string tradier_calendar_body(const std::string& date) {
    std::string body = R"([{"request":"KSTR","type":"Symbol","results":[{"type":"Company","id":"0C0000KSTR",)";
    body += R"("tables":{"corporate_calendars":[{"company_id":"0C0000KSTR","begin_date_time":")";
    // Pasted in unescaped, as both begin and end, so the date must hold no quotes or backslashes.
    body += date;
    body += R"(","end_date_time":")";
    body += date;
    body += R"(","event_type":8,"estimated_date_for_next_event":"1970-01-01",)";
    body += R"("event":"Kestrune Q2 2025 Earnings Release After Market Close","event_fiscal_year":2025,)";
    body += R"("event_status":"Confirmed","time_zone":"America/New_York"}]}}]}])";
    return body;
}

}  // namespace kestrune::testing
