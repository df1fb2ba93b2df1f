#!/usr/bin/env python3
"""Independent reference values for the indicator tests.

Writes deterministic bar series and the values of textbook indicators over
them into tests/fixtures/indicators/. The formulas here are written from the
textbook definitions (Wilder's RSI, ATR and ADX with SMA seeds; Lane's
stochastic; Williams %R; Granville's OBV; cumulative session VWAP in New York
time) and deliberately in a different shape from the C++ code: plain loops,
explicit weight sums, zoneinfo for Eastern time. Undefined values
(warm-up, division by zero) are written as "nan"; the C++ tests decide where
the desk pins its own value instead.

Run from the repository root:  python3 tools/indicator_reference.py
Only the Python standard library is used.
"""

import csv
import math
import os
import random
import statistics
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "indicators")
NAN = float("nan")
NY = ZoneInfo("America/New_York")


def fmt(x):
    if x is None or (isinstance(x, float) and math.isnan(x)):
        return "nan"
    return repr(float(x))


# ---------------------------------------------------------------- bar data

def daily_bars(count=420, seed=20240611):
    rng = random.Random(seed)
    bars = []
    t = int(datetime(2024, 1, 2, 14, 30, tzinfo=timezone.utc).timestamp() * 1000)
    close = 100.0
    for i in range(count):
        if 100 <= i < 117:  # a dead-flat stretch: zero ranges
            price = round(close, 2)
            bars.append((t, price, price, price, price, 0.0 if i < 104 else 1000.0))
            close = price
        else:
            open_ = round(close + rng.gauss(0, 0.6), 2)
            close = round(max(1.0, open_ + rng.gauss(0.05, 1.4)), 2)
            high = round(max(open_, close) + abs(rng.gauss(0, 0.7)), 2)
            low = round(min(open_, close) - abs(rng.gauss(0, 0.7)), 2)
            volume = float(rng.randint(50_000, 2_000_000))
            bars.append((t, open_, high, low, close, volume))
        t += 86_400_000
    return bars


def intraday_bars(seed=77):
    """5-minute bars over four sessions across the March 2025 clock change,
    with pre-market and after-hours bars, a zero-volume opening bar and one
    bar without a time."""
    rng = random.Random(seed)
    bars = []
    price = 50.0
    for day in (datetime(2025, 3, 6), datetime(2025, 3, 7), datetime(2025, 3, 10), datetime(2025, 3, 11)):
        local = day.replace(hour=8, minute=0, tzinfo=NY)
        end = day.replace(hour=17, minute=0, tzinfo=NY)
        while local < end:
            open_ = round(price + rng.gauss(0, 0.05), 2)
            price = round(max(1.0, open_ + rng.gauss(0, 0.15)), 2)
            high = round(max(open_, price) + abs(rng.gauss(0, 0.05)), 2)
            low = round(min(open_, price) - abs(rng.gauss(0, 0.05)), 2)
            volume = float(rng.randint(0, 40_000))
            if day.day == 10 and local.hour == 9 and local.minute == 30:
                volume = 0.0
            t_ms = int(local.astimezone(timezone.utc).timestamp() * 1000)
            bars.append((t_ms, open_, high, low, price, volume))
            local = (local.astimezone(timezone.utc) + timedelta(minutes=5)).astimezone(NY)
        if day.day == 7:
            bars.append((0, 1.0, 1.0, 1.0, 1.0, 5.0))
    return bars


def multi_session_bars(seed=4242):
    """5-minute bars over twelve sessions (a holiday gap and a clock change
    among them), each with a few pre-market bars and some missing minutes."""
    rng = random.Random(seed)
    bars = []
    price = 20.0
    day = datetime(2025, 2, 24)
    sessions = 0
    while sessions < 12:
        if day.weekday() < 5 and day.date() != datetime(2025, 3, 5).date():
            local = day.replace(hour=9, minute=0, tzinfo=NY)
            end = day.replace(hour=16, minute=0, tzinfo=NY)
            while local < end:
                if rng.random() > 0.08:
                    open_ = round(price + rng.gauss(0, 0.02), 2)
                    price = round(max(1.0, open_ + rng.gauss(0, 0.05)), 2)
                    volume = float(rng.randint(0, 9000) * (3 if local.hour == 9 else 1))
                    t_ms = int(local.astimezone(timezone.utc).timestamp() * 1000)
                    bars.append((t_ms, open_, price + 0.03, price - 0.03, price, volume))
                local += timedelta(minutes=5)
            sessions += 1
        day += timedelta(days=1)
    return bars


def time_of_day_rvol(bars, keep=10):
    """Volume at each regular-session clock minute over the mean volume at
    that minute in up to `keep` earlier sessions; plain relative volume where
    there is no history. No bar is in the current minute."""
    out = relative_volume(bars)
    history = {}
    today = {}
    session = None
    for i, (t_ms, _, _, _, _, v) in enumerate(bars):
        local = datetime.fromtimestamp(t_ms / 1000, tz=timezone.utc).astimezone(NY)
        if local.date() != session:
            for minute, volume in today.items():
                history.setdefault(minute, []).append(volume)
                history[minute] = history[minute][-keep:]
            today = {}
            session = local.date()
        minute = local.hour * 60 + local.minute
        if not 570 <= minute <= 959:
            continue
        today[minute] = today.get(minute, 0.0) + v
        past = history.get(minute)
        if past and statistics.fmean(past) > 0:
            out[i] = today[minute] / statistics.fmean(past)
    return out


# ------------------------------------------------------- textbook indicators

def sma(xs, n):
    out = [NAN] * len(xs)
    for i in range(n - 1, len(xs)):
        out[i] = math.fsum(xs[i - n + 1:i + 1]) / n
    return out


def ema_sma_seeded(xs, n):
    """Classic EMA: alpha = 2/(n+1), seeded by the SMA of the first n values."""
    out = [NAN] * len(xs)
    if len(xs) < n:
        return out
    alpha = 2.0 / (n + 1)
    value = math.fsum(xs[:n]) / n
    out[n - 1] = value
    for i in range(n, len(xs)):
        value = alpha * xs[i] + (1 - alpha) * value
        out[i] = value
    return out


def ema_weighted_average(xs, n):
    """The same exponential weights, as an explicit weighted average of every
    value seen so far (weight (1-alpha)^age), normalised by the weight sum."""
    decay = 1 - 2.0 / (n + 1)
    out = []
    for i in range(len(xs)):
        weights = [decay ** (i - j) for j in range(i + 1)]
        out.append(math.fsum(w * x for w, x in zip(weights, xs[:i + 1])) / math.fsum(weights))
    return out


def wilder_rsi(closes, n):
    out = [NAN] * len(closes)
    if len(closes) <= n:
        return out
    gains = [max(closes[i] - closes[i - 1], 0.0) for i in range(1, len(closes))]
    losses = [max(closes[i - 1] - closes[i], 0.0) for i in range(1, len(closes))]
    avg_gain = math.fsum(gains[:n]) / n
    avg_loss = math.fsum(losses[:n]) / n

    def rsi(g, l):
        if l == 0:
            return NAN  # undefined in the textbook
        return 100.0 - 100.0 / (1.0 + g / l)

    out[n] = rsi(avg_gain, avg_loss)
    for i in range(n + 1, len(closes)):
        avg_gain = (avg_gain * (n - 1) + gains[i - 1]) / n
        avg_loss = (avg_loss * (n - 1) + losses[i - 1]) / n
        out[i] = rsi(avg_gain, avg_loss)
    return out


def lane_stochastic(bars, n=14, d=3):
    k = [NAN] * len(bars)
    for i in range(n - 1, len(bars)):
        hh = max(b[2] for b in bars[i - n + 1:i + 1])
        ll = min(b[3] for b in bars[i - n + 1:i + 1])
        k[i] = NAN if hh == ll else 100.0 * (bars[i][4] - ll) / (hh - ll)
    dline = [NAN] * len(bars)
    for i in range(len(bars)):
        window = k[max(0, i - d + 1):i + 1]
        if len(window) == d and not any(math.isnan(v) for v in window):
            dline[i] = math.fsum(window) / d
    return k, dline


def williams_r(bars, n=14):
    out = [NAN] * len(bars)
    for i in range(n - 1, len(bars)):
        hh = max(b[2] for b in bars[i - n + 1:i + 1])
        ll = min(b[3] for b in bars[i - n + 1:i + 1])
        out[i] = NAN if hh == ll else -100.0 * (hh - bars[i][4]) / (hh - ll)
    return out


def true_ranges(bars):
    """Wilder's true range; the first bar has no previous close."""
    out = [NAN]
    for i in range(1, len(bars)):
        _, _, h, l, _, _ = bars[i]
        pc = bars[i - 1][4]
        out.append(max(h - l, abs(h - pc), abs(l - pc)))
    return out


def wilder_atr(bars, n=14):
    """Seeded by the mean of the first n true ranges that have a previous close."""
    tr = true_ranges(bars)
    out = [NAN] * len(bars)
    value = math.fsum(tr[1:n + 1]) / n
    out[n] = value
    for i in range(n + 1, len(bars)):
        value = (value * (n - 1) + tr[i]) / n
        out[i] = value
    return out


def wilder_dmi_adx(bars, n=14):
    """Wilder's +DI, -DI and ADX from running Wilder sums (TR14, +DM14, -DM14)."""
    size = len(bars)
    tr = true_ranges(bars)
    pdm = [NAN] * size
    mdm = [NAN] * size
    for i in range(1, size):
        up = bars[i][2] - bars[i - 1][2]
        down = bars[i - 1][3] - bars[i][3]
        pdm[i] = up if (up > down and up > 0) else 0.0
        mdm[i] = down if (down > up and down > 0) else 0.0
    pdi = [NAN] * size
    mdi = [NAN] * size
    dx = [NAN] * size
    tr_sum = math.fsum(tr[1:n + 1])
    p_sum = math.fsum(pdm[1:n + 1])
    m_sum = math.fsum(mdm[1:n + 1])
    for i in range(n, size):
        if i > n:
            tr_sum = tr_sum - tr_sum / n + tr[i]
            p_sum = p_sum - p_sum / n + pdm[i]
            m_sum = m_sum - m_sum / n + mdm[i]
        pdi[i] = 100.0 * p_sum / tr_sum
        mdi[i] = 100.0 * m_sum / tr_sum
        total = pdi[i] + mdi[i]
        dx[i] = NAN if total == 0 else 100.0 * abs(pdi[i] - mdi[i]) / total
    adx = [NAN] * size
    first = 2 * n - 1
    if size > first:
        value = math.fsum(dx[n:first + 1]) / n
        adx[first] = value
        for i in range(first + 1, size):
            value = (value * (n - 1) + dx[i]) / n
            adx[i] = value
    return adx, pdi, mdi


def granville_obv(bars):
    out = [0.0]
    for i in range(1, len(bars)):
        c, pc, v = bars[i][4], bars[i - 1][4], bars[i][5]
        out.append(out[-1] + (v if c > pc else -v if c < pc else 0.0))
    return out


def relative_volume(bars, lookback=20):
    out = [0.0] * len(bars)
    for i in range(1, len(bars)):
        prev = [b[5] for b in bars[max(0, i - lookback):i]]
        mean = math.fsum(prev) / len(prev)
        out[i] = bars[i][5] / mean if mean != 0 else 0.0
    return out


def session_vwap(bars):
    """Cumulative typical-price VWAP of each New York session, regular hours
    (09:30-15:59) only; bars outside carry the day's value so far, 0 before
    the first regular bar. A bar without a time gets 0."""
    out = []
    day = None
    pv = vol = 0.0
    for t_ms, _, h, l, c, v in bars:
        if t_ms <= 0:
            out.append(0.0)
            continue
        local = datetime.fromtimestamp(t_ms / 1000, tz=timezone.utc).astimezone(NY)
        if local.date() != day:
            day = local.date()
            pv = vol = 0.0
        minute = local.hour * 60 + local.minute
        if 570 <= minute <= 959:
            pv += (h + l + c) / 3.0 * v
            vol += v
            out.append(pv / vol if vol != 0 else c)
        else:
            out.append(pv / vol if vol != 0 else 0.0)
    return out


# ------------------------------------------------- one-number summaries

def kalman_last(xs, q=0.00001, r=0.001):
    estimate, p = xs[0], 1.0
    for z in xs:
        p += q
        k = p / (p + r)
        estimate += k * (z - estimate)
        p *= 1 - k
    return estimate


def hurst_lagged_differences(xs):
    """The common lagged-difference estimate: the slope of
    log(sqrt(std(x[t+lag] - x[t]))) against log(lag), doubled."""
    if len(xs) < 100:
        return NAN
    pts = []
    for lag in range(2, 20):
        sd = statistics.pstdev([xs[j] - xs[j - lag] for j in range(lag, len(xs))])
        if sd > 0:
            pts.append((math.log(lag), 0.5 * math.log(sd)))
    if len(pts) < 2:
        return NAN
    mx = statistics.fmean(p[0] for p in pts)
    my = statistics.fmean(p[1] for p in pts)
    sxx = math.fsum((p[0] - mx) ** 2 for p in pts)
    if sxx == 0:
        return 0.5
    return 2 * math.fsum((p[0] - mx) * (p[1] - my) for p in pts) / sxx


def shannon_entropy_of_returns(xs, count=100, bins=10):
    if len(xs) < count + 1:
        return 0.5
    rets = [math.log(xs[i] / xs[i - 1]) for i in range(len(xs) - count, len(xs))]
    lo, hi = min(rets), max(rets)
    if lo == hi:
        return 0.0
    hist = [0] * bins
    for r in rets:
        hist[min(bins - 1, int((r - lo) / (hi - lo) * bins))] += 1
    h = -math.fsum(c / len(rets) * math.log2(c / len(rets)) for c in hist if c)
    return h / math.log2(bins)


def kaufman_efficiency(xs, n=14):
    if len(xs) < n + 1:
        return 0.5
    path = math.fsum(abs(xs[i] - xs[i - 1]) for i in range(len(xs) - n, len(xs)))
    return 0.5 if path == 0 else abs(xs[-1] - xs[-1 - n]) / path


def historical_expected_shortfall(xs, confidence=0.95, count=50):
    """Mean of the simple returns at or below the linearly interpolated
    (1 - confidence) quantile, as a positive loss."""
    if len(xs) < count + 1:
        return 0.0
    rets = [(xs[i] - xs[i - 1]) / xs[i - 1] for i in range(len(xs) - count, len(xs))]
    groups = round(1 / (1 - confidence))
    var = statistics.quantiles(rets, n=groups, method="inclusive")[0]
    tail = [r for r in rets if r <= var]
    return abs(statistics.fmean(tail)) if tail else 0.0


def connors_rsi(xs):
    """Connors RSI: RSI(3) of price, RSI(2) of the up/down streak, and the
    percent rank of the last one-bar return among up to 100 before it
    (ties counted half)."""
    if len(xs) < 4:
        return 50.0
    streak = [0.0]
    for i in range(1, len(xs)):
        if xs[i] > xs[i - 1]:
            streak.append(streak[-1] + 1 if streak[-1] > 0 else 1.0)
        elif xs[i] < xs[i - 1]:
            streak.append(streak[-1] - 1 if streak[-1] < 0 else -1.0)
        else:
            streak.append(0.0)
    rets = [(xs[i] - xs[i - 1]) / xs[i - 1] for i in range(1, len(xs))]
    prior = rets[:-1][-100:]
    if len(prior) < 2:
        rank = 50.0
    else:
        rank = 100.0 * sum(1.0 if r < rets[-1] else 0.5 if r == rets[-1] else 0.0 for r in prior) / len(prior)
    return (rsi_last(xs, 3) + rsi_last(streak, 2) + rank) / 3.0


def rsi_last(xs, n):
    """Wilder RSI of the last value; a series without losses reads 100 (50
    when it has no gains either)."""
    gains = [max(xs[i] - xs[i - 1], 0.0) for i in range(1, len(xs))]
    losses = [max(xs[i - 1] - xs[i], 0.0) for i in range(1, len(xs))]
    g = math.fsum(gains[:n]) / n
    l = math.fsum(losses[:n]) / n
    for i in range(n, len(gains)):
        g = (g * (n - 1) + gains[i]) / n
        l = (l * (n - 1) + losses[i]) / n
    if l == 0:
        return 100.0 if g != 0 else 50.0
    return 100.0 - 100.0 / (1.0 + g / l)


def flow_imbalance(bars, window=20):
    if len(bars) < 50:
        return 0.0, 0.0
    s = [0.0] * len(bars)
    for i in range(window - 1, len(bars)):
        w = bars[i - window + 1:i + 1]
        up = math.fsum(b[5] for b in w if b[4] > b[1])
        down = math.fsum(b[5] for b in w if b[4] < b[1])
        total = math.fsum(b[5] for b in w)
        s[i] = abs(up - down) / total if total else 0.0
    recent = s[max(len(s) - 50, window - 1):]
    last = s[-1]
    rank = sum(1.0 if v < last else 0.5 if v == last else 0.0 for v in recent) / len(recent)
    return last, rank


SUMMARY_LENGTHS = (4, 5, 14, 15, 16, 49, 50, 51, 99, 100, 101, 102, 150, 250, 333, 420)


# ------------------------------------------------------------------ output

def write_bars(path, bars):
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["t_ms", "open", "high", "low", "close", "volume"])
        for b in bars:
            w.writerow([b[0]] + [fmt(x) for x in b[1:]])


def write_columns(path, columns):
    names = list(columns)
    size = len(columns[names[0]])
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(names)
        for i in range(size):
            w.writerow([fmt(columns[name][i]) for name in names])


def main():
    os.makedirs(OUT, exist_ok=True)
    daily = daily_bars()
    closes = [b[4] for b in daily]
    stoch_k, stoch_d = lane_stochastic(daily)
    adx, pdi, mdi = wilder_dmi_adx(daily)
    write_bars(os.path.join(OUT, "daily_bars.csv"), daily)
    write_columns(os.path.join(OUT, "daily_reference.csv"), {
        "sma20": sma(closes, 20),
        "sma50": sma(closes, 50),
        "ema12_sma_seeded": ema_sma_seeded(closes, 12),
        "ema12_weighted": ema_weighted_average(closes, 12),
        "ema26_weighted": ema_weighted_average(closes, 26),
        "rsi14": wilder_rsi(closes, 14),
        "rsi3": wilder_rsi(closes, 3),
        "stoch_k": stoch_k,
        "stoch_d": stoch_d,
        "williams_r": williams_r(daily),
        "true_range": true_ranges(daily),
        "atr14": wilder_atr(daily),
        "plus_di": pdi,
        "minus_di": mdi,
        "adx": adx,
        "obv": granville_obv(daily),
        "relative_volume": relative_volume(daily),
    })
    summaries = {name: [] for name in ("length", "kalman_last", "hurst", "entropy", "efficiency",
                                       "expected_shortfall", "rsi14_last", "rsi2_last", "connors_rsi",
                                       "flow_imbalance", "flow_percentile")}
    for n in SUMMARY_LENGTHS:
        xs = closes[:n]
        flow = flow_imbalance(daily[:n])
        for name, value in (("length", n), ("kalman_last", kalman_last(xs)), ("hurst", hurst_lagged_differences(xs)),
                            ("entropy", shannon_entropy_of_returns(xs)), ("efficiency", kaufman_efficiency(xs)),
                            ("expected_shortfall", historical_expected_shortfall(xs)),
                            ("rsi14_last", rsi_last(xs, 14) if n > 14 else NAN),
                            ("rsi2_last", rsi_last(xs, 2) if n > 2 else NAN),
                            ("connors_rsi", connors_rsi(xs)), ("flow_imbalance", flow[0]),
                            ("flow_percentile", flow[1])):
            summaries[name].append(value)
    write_columns(os.path.join(OUT, "daily_summaries.csv"), summaries)

    sessions = multi_session_bars()
    write_bars(os.path.join(OUT, "session_bars.csv"), sessions)
    write_columns(os.path.join(OUT, "session_reference.csv"), {
        "time_of_day_rvol": time_of_day_rvol(sessions),
        "relative_volume": relative_volume(sessions),
    })

    intraday = intraday_bars()
    write_bars(os.path.join(OUT, "intraday_bars.csv"), intraday)
    write_columns(os.path.join(OUT, "intraday_reference.csv"), {
        "session_vwap": session_vwap(intraday),
        "obv": granville_obv(intraday),
    })


if __name__ == "__main__":
    main()
