#include <benchmark/benchmark.h>

#include "foundation/time/exchange_calendar.h"

namespace {

// The flatten window asks once per quote about the same day; the weekly
// bars walk day by day through the years.
void BM_ExchangeCalendarSameDay(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::is_exchange_holiday(2026, 11, 27));
        benchmark::DoNotOptimize(kestrune::is_early_close(2026, 11, 27));
    }
}
BENCHMARK(BM_ExchangeCalendarSameDay);

void BM_ExchangeCalendarDayByDay(benchmark::State& state) {
    int year = 2000;
    int month = 1;
    int day = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::is_exchange_holiday(year, month, day));
        if (++day > 28) {
            day = 1;
            if (++month > 12) {
                month = 1;
                year = year == 2050 ? 2000 : year + 1;
            }
        }
    }
}
BENCHMARK(BM_ExchangeCalendarDayByDay);

}  // namespace
