#!/usr/bin/env python3
"""Writes a scripted US market day for the desk tests.

    tools/market_day.py [--name uptrend_breakout|two_breakouts|breach_after_entry]
                        [--out tests/fixtures/market_day]

The day is 2025-06-17 (a Tuesday, Eastern daylight time). The fixture holds
about 300 completed daily bars for SPY, the eleven sector funds and one
watched ticker, and that ticker's regular-session 1-minute bars for the two
sessions before the day and for the day itself. Everything is generated from
fixed formulas and a fixed-seed generator, so a run writes the same bytes.

--name picks the day's script and names the file "<name>.json":
  uptrend_breakout  one breakout in the morning, a climb, a plateau and a
                    fall that takes the price back under the breakout.
  two_breakouts     the same morning and fall, then the afternoon drifts
                    back up, coils under the session VWAP and breaks out
                    through it at SECOND_SETUP_MINUTE, with a retest and a
                    climb of its own: the same book fires twice on the same
                    ticker. Its file also holds "second_setup_minute".
  breach_after_entry  the same morning up to the retest; the next bar closes
                    far under the entry's stop and the price keeps falling
                    into the afternoon. Its "fall_minute" is that bar.

Bars are stored compactly, in cents:
  daily[sym]   = {"p0": first open, "w": wick, "v": volume, "dc": [close - open]}
  minutes[sym] = {"p0": first open, "bars": [[close - open, high wick, low wick, volume / 100]]}
Each bar opens at the previous bar's close; high = max(open, close) + wick
and low = min(open, close) - wick.
"""

import argparse
import datetime
import json
import math
import os

DAY = datetime.date(2025, 6, 17)
OPEN_UTC = datetime.datetime(2025, 6, 17, 13, 30, tzinfo=datetime.timezone.utc)  # 09:30 EDT
DAILY_BARS = 300
MINUTE_DAYS = [datetime.date(2025, 6, 13), datetime.date(2025, 6, 16), DAY]
SECTORS = ["XLK", "XLF", "XLE", "XLV", "XLY", "XLP", "XLI", "XLU", "XLB", "XLRE", "XLC"]
SYMBOL = "KVXA"

# The scripted minutes of the day, counted from 09:30 Eastern.
SETUP_MINUTE = 79      # 10:49: its close completes the breakout's five-minute bar
FALL_MINUTE = 150      # 12:00: the drop starts
SECOND_SETUP_MINUTE = 239  # 13:29 in two_breakouts: the afternoon breakout's five-minute bar completes
SCRIPTS = ("uptrend_breakout", "two_breakouts", "breach_after_entry")


class Noise:
    """A small linear congruential generator: the same numbers on every Python."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def unit(self):
        self.state = (1103515245 * self.state + 12345) & 0x7FFFFFFF
        return self.state / 0x7FFFFFFF - 0.5  # -0.5 .. 0.5


def cents(x):
    return int(round(x * 100))


def weekdays_before(day, count):
    days = []
    d = day - datetime.timedelta(days=1)
    while len(days) < count:
        if d.weekday() < 5:
            days.append(d)
        d -= datetime.timedelta(days=1)
    return list(reversed(days))


def daily_series(seed, start, end, wave, wick, volume):
    """`DAILY_BARS` closes climbing from `start` to `end`: a smooth trend with
    a slow wave, little noise and two outsized days late in the series, so
    the daily tape reads as a persistent, orderly trend."""
    noise = Noise(seed)
    p0 = cents(start)
    last = p0
    dc = []
    shock = 0.0
    for i in range(DAILY_BARS):
        step = (end - start) * (i + 1) / DAILY_BARS
        if i == DAILY_BARS - 30:
            shock -= 0.025 * end
        if i == DAILY_BARS - 12:
            shock += 0.03 * end
        price = start + step + shock + wave * math.sin(i / 4.0) + 0.002 * end * noise.unit()
        close = cents(price)
        dc.append(close - last)
        last = close
    return {"p0": p0, "w": wick, "v": volume, "dc": dc}


# The watched ticker's day, minute by minute from 09:30: a quiet dip from the
# prior close, a tight coil, the breakout whose five-minute bar completes at
# the setup minute, a one-minute retest, a climb, a plateau and the fall.
DIP_END = 45
COIL_END = SETUP_MINUTE - 4
BREAKOUT_END = SETUP_MINUTE + 1
CLIMB_END = 120
PRIOR_CLOSE = 49.40
# The afternoon of two_breakouts, from the end of the fall: the price drifts
# back up, coils quietly under the session VWAP, breaks out through it,
# retests and climbs, as the morning did.
FALL_END = FALL_MINUTE + 5
# The breach_after_entry day: the bar after the retest closes at BREACH_CLOSE,
# under the stop of an entry filled on the retest, and the fall goes on to
# BREACH_LOW at BREACH_LOW_MINUTE (13:30).
BREACH_MINUTE = BREAKOUT_END + 1
BREACH_CLOSE = 48.75
BREACH_LOW = 43.80
BREACH_LOW_MINUTE = 240
COIL2_START = SECOND_SETUP_MINUTE - 34
COIL2_END = SECOND_SETUP_MINUTE - 4
BREAKOUT2_END = SECOND_SETUP_MINUTE + 1
CLIMB2_END = BREAKOUT2_END + 40


def afternoon_path(minute):
    """The price after the fall on the two_breakouts day."""
    m = minute
    if m < COIL2_START:
        return 48.00 + 1.00 * (m - FALL_END) / (COIL2_START - FALL_END)
    if m < COIL2_END:
        return 49.00 + 0.03 * math.sin(m)
    if m < BREAKOUT2_END:
        return 49.00 + 0.16 * (m - COIL2_END + 1)  # back through the session VWAP
    if m == BREAKOUT2_END:
        return 49.70
    if m < CLIMB2_END:
        return 49.70 + 1.80 * (m - BREAKOUT2_END) / (CLIMB2_END - BREAKOUT2_END - 1)
    return 51.50 + 0.04 * math.sin(m)


def minute_path(day_index, minute, script):
    """The watched ticker's scripted price at the close of a session minute."""
    if day_index == 0:
        return 48.00 + 0.60 * minute / 389
    if day_index == 1:
        return 48.60 + (PRIOR_CLOSE - 48.60) * minute / 389
    m = minute
    if m < DIP_END:
        return PRIOR_CLOSE - 0.40 * (m + 1) / DIP_END
    if m < COIL_END:
        return 49.00 + 0.03 * math.sin(m)
    if m < BREAKOUT_END:
        return 49.00 + 0.16 * (m - COIL_END + 1)
    if m == BREAKOUT_END:
        return 49.70  # the retest that fills an entry resting at the breakout's close
    if script == "breach_after_entry":
        if m < BREACH_LOW_MINUTE:
            return BREACH_CLOSE - (BREACH_CLOSE - BREACH_LOW) * (m - BREACH_MINUTE) / (BREACH_LOW_MINUTE - BREACH_MINUTE)
        return BREACH_LOW + 0.03 * math.sin(m)
    if m < CLIMB_END:
        return 49.70 + 1.80 * (m - BREAKOUT_END) / (CLIMB_END - BREAKOUT_END - 1)
    if m < FALL_MINUTE:
        return 51.50 + 0.04 * math.sin(m)
    if m < FALL_MINUTE + 5:
        return 51.50 - 0.70 * (m - FALL_MINUTE + 1)
    if script == "two_breakouts" and m >= FALL_END:
        return afternoon_path(m)
    return 48.00 + 0.03 * math.sin(m)


def afternoon_quiet(day_index, minute, script):
    return script == "two_breakouts" and day_index == 2 and COIL2_START <= minute < COIL2_END


def minute_volume(day_index, minute, script):
    if day_index < 2:
        return 120  # hundreds of shares
    if script == "two_breakouts" and COIL2_END <= minute < BREAKOUT2_END:
        return 1500
    if afternoon_quiet(day_index, minute, script):
        return 60
    if COIL_END <= minute < BREAKOUT_END:
        return 1500
    if script == "breach_after_entry" and minute == BREACH_MINUTE:
        return 1200
    if FALL_MINUTE <= minute < FALL_MINUTE + 5:
        return 1200
    if DIP_END <= minute < COIL_END:
        return 60
    return 130


def minute_series(script):
    noise = Noise(1722)
    first = cents(minute_path(0, 0, script) - 0.02)
    last = first
    bars = []
    for day_index in range(len(MINUTE_DAYS)):
        for minute in range(390):
            quiet = (day_index == 2 and DIP_END <= minute < COIL_END) or afternoon_quiet(day_index, minute, script)
            close = cents(minute_path(day_index, minute, script) + (0.005 if quiet else 0.03) * noise.unit())
            wick = 1 if quiet else 6
            bars.append([close - last, 1 + int(abs(noise.unit()) * wick), 1 + int(abs(noise.unit()) * wick),
                         minute_volume(day_index, minute, script)])
            last = close
    return {"p0": first, "bars": bars}


def build(script):
    dates = [d.isoformat() for d in weekdays_before(DAY, DAILY_BARS)]
    daily = {"SPY": daily_series(1, 470.0, 600.0, 3.0, 150, 60_000_000)}
    for k, etf in enumerate(SECTORS):
        base = 40.0 + 8 * k
        daily[etf] = daily_series(100 + k, base, base * 1.25, base * 0.005, max(10, cents(base * 0.004)),
                                  8_000_000)
    daily[SYMBOL] = daily_series(7, 34.0, PRIOR_CLOSE, 0.30, 30, 3_000_000)
    day = {
        "date": DAY.isoformat(),
        "open_ms": int(OPEN_UTC.timestamp() * 1000),
        "setup_minute": SETUP_MINUTE,
        "fall_minute": BREACH_MINUTE if script == "breach_after_entry" else FALL_MINUTE,
        "symbol": SYMBOL,
        "daily_dates": dates,
        "daily": daily,
        "minute_days": [d.isoformat() for d in MINUTE_DAYS],
        "minutes": {SYMBOL: minute_series(script)},
    }
    if script == "two_breakouts":
        day["second_setup_minute"] = SECOND_SETUP_MINUTE
    return day


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="uptrend_breakout", choices=SCRIPTS)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures",
                                                      "market_day"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, args.name + ".json")
    with open(path, "w", encoding="ascii") as out:
        json.dump(build(args.name), out, separators=(",", ":"))
        out.write("\n")
    print(path, os.path.getsize(path), "bytes")


if __name__ == "__main__":
    main()
