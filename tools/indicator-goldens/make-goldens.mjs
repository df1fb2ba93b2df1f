// Runs the `technicalindicators` package (pinned in package.json) over the
// bar files the indicator tests already use and writes its results, one row
// per input bar, into tests/fixtures/indicators/npm/. "nan" marks a bar where
// the package gives no value (its warm-up) or gives NaN itself.
//
// The package is the independent side of the comparison: this script only
// feeds it and lines its output up with the input bars. It never recomputes
// an indicator, except the unrounded RSI, which it forms from the package's
// own average gain and average loss because the package rounds RSI to two
// decimals.
//
// Run from this folder:  npm ci && npm run goldens

import { createRequire } from 'node:module';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const ti = require('technicalindicators');

const here = dirname(fileURLToPath(import.meta.url));
const inputDir = join(here, '..', '..', 'tests', 'fixtures', 'indicators');
const outputDir = join(inputDir, 'npm');

function readBars(name) {
  const lines = readFileSync(join(inputDir, name), 'utf8').trim().split('\n');
  const header = lines[0].split(',');
  const expected = ['t_ms', 'open', 'high', 'low', 'close', 'volume'];
  if (header.join(',') !== expected.join(',')) throw new Error(`${name}: unexpected header ${lines[0]}`);
  return lines.slice(1).map((line) => {
    const [t, open, high, low, close, volume] = line.split(',').map(Number);
    return { t, open, high, low, close, volume };
  });
}

const columnsOf = (bars) => ({
  open: bars.map((b) => b.open),
  high: bars.map((b) => b.high),
  low: bars.map((b) => b.low),
  close: bars.map((b) => b.close),
  volume: bars.map((b) => b.volume),
});

// The package returns only the defined tail of a series; put it back on the
// bars it belongs to.
function alignTail(result, n, pick = (x) => x) {
  const out = new Array(n).fill(NaN);
  const offset = n - result.length;
  if (offset < 0) throw new Error('more results than bars');
  result.forEach((value, i) => {
    const v = pick(value);
    out[offset + i] = v === undefined ? NaN : v;
  });
  return out;
}

const cell = (x) => (typeof x === 'number' && Number.isFinite(x) ? String(x) : 'nan');

function writeCsv(name, columns) {
  const names = Object.keys(columns);
  const n = columns[names[0]].length;
  for (const c of names) {
    if (columns[c].length !== n) throw new Error(`${name}: column ${c} has ${columns[c].length} rows, not ${n}`);
  }
  const rows = [names.join(',')];
  for (let i = 0; i < n; ++i) rows.push(names.map((c) => cell(columns[c][i])).join(','));
  writeFileSync(join(outputDir, name), rows.join('\n') + '\n');
  console.log(`wrote npm/${name}: ${n} rows, ${names.length} columns`);
}

// RSI as the package gives it (two decimals) and unrounded from the
// package's average gain and loss, which share its seeding.
function rsiColumns(closes, period) {
  const n = closes.length;
  const rounded = alignTail(ti.RSI.calculate({ values: closes, period }), n);
  const gain = alignTail(ti.AverageGain.calculate({ values: closes, period }), n);
  const loss = alignTail(ti.AverageLoss.calculate({ values: closes, period }), n);
  const exact = gain.map((g, i) => {
    const l = loss[i];
    if (Number.isNaN(g) || Number.isNaN(l)) return NaN;
    if (l === 0) return 100;
    if (g === 0) return 0;
    return 100 - 100 / (1 + g / l);
  });
  return { rounded, exact };
}

function bandColumns(closes) {
  const n = closes.length;
  const bands = ti.BollingerBands.calculate({ values: closes, period: 20, stdDev: 2 });
  return {
    bb_mid: alignTail(bands, n, (b) => b.middle),
    bb_upper: alignTail(bands, n, (b) => b.upper),
    bb_lower: alignTail(bands, n, (b) => b.lower),
    bb_pct_b: alignTail(bands, n, (b) => b.pb),
  };
}

function barIndicators(bars) {
  const n = bars.length;
  const c = columnsOf(bars);
  const hlc = { high: c.high, low: c.low, close: c.close };
  const stoch = ti.Stochastic.calculate({ ...hlc, period: 14, signalPeriod: 3 });
  const adx = ti.ADX.calculate({ ...hlc, period: 14 });
  const rsi14 = rsiColumns(c.close, 14);
  const rsi3 = rsiColumns(c.close, 3);
  return {
    t_ms: bars.map((b) => b.t),
    sma20: alignTail(ti.SMA.calculate({ values: c.close, period: 20 }), n),
    sma50: alignTail(ti.SMA.calculate({ values: c.close, period: 50 }), n),
    sma200: alignTail(ti.SMA.calculate({ values: c.close, period: 200 }), n),
    ema9: alignTail(ti.EMA.calculate({ values: c.close, period: 9 }), n),
    ema12: alignTail(ti.EMA.calculate({ values: c.close, period: 12 }), n),
    ema26: alignTail(ti.EMA.calculate({ values: c.close, period: 26 }), n),
    rsi14: rsi14.rounded,
    rsi14_exact: rsi14.exact,
    rsi3: rsi3.rounded,
    rsi3_exact: rsi3.exact,
    stoch_k: alignTail(stoch, n, (s) => s.k),
    stoch_d: alignTail(stoch, n, (s) => s.d),
    williams_r: alignTail(ti.WilliamsR.calculate({ ...hlc, period: 14 }), n),
    true_range: alignTail(ti.TrueRange.calculate(hlc), n),
    atr14: alignTail(ti.ATR.calculate({ ...hlc, period: 14 }), n),
    adx: alignTail(adx, n, (a) => a.adx),
    plus_di: alignTail(adx, n, (a) => a.pdi),
    minus_di: alignTail(adx, n, (a) => a.mdi),
    obv: alignTail(ti.OBV.calculate({ close: c.close, volume: c.volume }), n),
    ...bandColumns(c.close),
  };
}

// Eastern date and clock minute through the ICU time zone data of Node, not
// through the desk's own conversion. A time below 1 ms has no date.
const eastern = new Intl.DateTimeFormat('en-US', {
  timeZone: 'America/New_York',
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

function easternStamp(t) {
  if (t < 1) return { dateKey: 0, minute: -1 };
  const parts = Object.fromEntries(eastern.formatToParts(new Date(t)).map((p) => [p.type, Number(p.value)]));
  return { dateKey: parts.year * 10000 + parts.month * 100 + parts.day, minute: parts.hour * 60 + parts.minute };
}

// The package's VWAP runs over everything it is given, so it is given one
// regular session (09:30 to 15:59 Eastern) at a time.
function sessionVwapColumns(bars) {
  const n = bars.length;
  const stamps = bars.map((b) => easternStamp(b.t));
  const regular = stamps.map((s) => (s.dateKey > 0 && s.minute >= 570 && s.minute <= 959 ? 1 : 0));
  const vwap = new Array(n).fill(NaN);
  const sessions = new Map();
  bars.forEach((b, i) => {
    if (!regular[i]) return;
    if (!sessions.has(stamps[i].dateKey)) sessions.set(stamps[i].dateKey, []);
    sessions.get(stamps[i].dateKey).push(i);
  });
  for (const indices of sessions.values()) {
    const session = indices.map((i) => bars[i]);
    const result = ti.VWAP.calculate(columnsOf(session));
    if (result.length !== session.length) throw new Error('VWAP result does not cover the session');
    indices.forEach((barIndex, k) => {
      vwap[barIndex] = result[k];
    });
  }
  return {
    t_ms: bars.map((b) => b.t),
    date_key: stamps.map((s) => s.dateKey),
    regular,
    vwap,
    obv: alignTail(ti.OBV.calculate({ close: bars.map((b) => b.close), volume: bars.map((b) => b.volume) }), n),
  };
}

// A series that never moves, where the package's answers for a zero range
// are on record next to the desk's.
function flatBars() {
  const start = Date.UTC(2025, 0, 6, 14, 30);
  return Array.from({ length: 30 }, (_, i) => ({
    t: start + i * 86400000,
    open: 50,
    high: 50,
    low: 50,
    close: 50,
    volume: 1000,
  }));
}

function flatColumns() {
  const bars = flatBars();
  const n = bars.length;
  const c = columnsOf(bars);
  const hlc = { high: c.high, low: c.low, close: c.close };
  const stoch = ti.Stochastic.calculate({ ...hlc, period: 14, signalPeriod: 3 });
  return {
    t_ms: bars.map((b) => b.t),
    open: c.open,
    high: c.high,
    low: c.low,
    close: c.close,
    volume: c.volume,
    rsi14: alignTail(ti.RSI.calculate({ values: c.close, period: 14 }), n),
    stoch_k: alignTail(stoch, n, (s) => s.k),
    stoch_d: alignTail(stoch, n, (s) => s.d),
    williams_r: alignTail(ti.WilliamsR.calculate({ ...hlc, period: 14 }), n),
    ...bandColumns(c.close),
  };
}

mkdirSync(outputDir, { recursive: true });
writeCsv('daily.csv', barIndicators(readBars('daily_bars.csv')));
writeCsv('intraday.csv', sessionVwapColumns(readBars('intraday_bars.csv')));
writeCsv('session.csv', sessionVwapColumns(readBars('session_bars.csv')));
writeCsv('flat.csv', flatColumns());
