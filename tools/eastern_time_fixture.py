#!/usr/bin/env python3
"""Writes the US Eastern time fixture the foundation tests check against.

    python3 tools/eastern_time_fixture.py > tests/fixtures/eastern_time/new_york_1970_2099.txt

Reads America/New_York from the system's time-zone database (zoneinfo) once;
the tests read only the written file. The file holds every offset change from
1970 to 2099 and spot checks in both directions. Before writing, the script
sweeps every hour of those years, and every minute within three hours of each
change, and stops unless the list of changes gives the database's answer for
each of them; the tests' sweep from the list therefore stands for a sweep
against the database itself.
"""

import datetime
import sys
import zoneinfo

ZONE = zoneinfo.ZoneInfo("America/New_York")
UTC = datetime.timezone.utc
FIRST = datetime.datetime(1970, 1, 1, tzinfo=UTC)
END = datetime.datetime(2100, 1, 1, tzinfo=UTC)
HOUR = 3600
NEAR_CHANGE = 3 * HOUR
SPOT_STRIDE = 2003 * HOUR  # a prime count of hours, so the checks drift through the hours of the day
FIRST_S = int(FIRST.timestamp())
END_S = int(END.timestamp())


def utc_offset(seconds):
    """Seconds to add to Eastern wall time for UTC at that instant."""
    instant = datetime.datetime.fromtimestamp(seconds, UTC).astimezone(ZONE)
    return -int(instant.utcoffset().total_seconds())


def wall_text(seconds):
    instant = datetime.datetime.fromtimestamp(seconds, UTC).astimezone(ZONE)
    return instant.strftime("%Y-%m-%dT%H:%M")


def wall_to_utc(wall):
    """The desk reads a skipped wall time (spring) and a repeated one (autumn)
    as daylight time: the smaller of the two offsets the database allows."""
    offsets = [-int(wall.replace(tzinfo=ZONE, fold=fold).utcoffset().total_seconds()) for fold in (0, 1)]
    as_utc = int(wall.replace(tzinfo=UTC).timestamp())
    return as_utc + min(offsets)


def find_changes():
    changes = []
    previous = utc_offset(FIRST_S)
    first_offset = previous
    for s in range(FIRST_S + HOUR, END_S + 1, HOUR):
        current = utc_offset(s)
        if current == previous:
            continue
        low, high = s - HOUR, s  # the offset at low is the old one, at high the new one
        while high - low > 1:
            middle = (low + high) // 2
            if utc_offset(middle) == previous:
                low = middle
            else:
                high = middle
        changes.append((high, current))
        previous = current
    return first_offset, changes


def offset_from_changes(first_offset, changes, seconds):
    offset = first_offset
    for at, after in changes:
        if at > seconds:
            break
        offset = after
    return offset


def check_changes_cover_the_database(first_offset, changes):
    # Walk hours and change instants together so the whole sweep stays linear.
    index = 0
    offset = first_offset
    for s in range(FIRST_S, END_S, HOUR):
        while index < len(changes) and changes[index][0] <= s:
            offset = changes[index][1]
            index += 1
        if utc_offset(s) != offset:
            sys.exit(f"hour {s}: database {utc_offset(s)}, changes {offset}")
    for at, _ in changes:
        for s in range(at - NEAR_CHANGE, at + NEAR_CHANGE + 1, 60):
            if utc_offset(s) != offset_from_changes(first_offset, changes, s):
                sys.exit(f"minute {s}: database disagrees with the list of changes")


def main():
    first_offset, changes = find_changes()
    check_changes_cover_the_database(first_offset, changes)

    out = sys.stdout
    out.write("# America/New_York from the system time-zone database, 1970-2099.\n")
    out.write("# Written by tools/eastern_time_fixture.py; do not edit by hand.\n")
    out.write("# first-offset <seconds to add to Eastern wall time for UTC on 1970-01-01>\n")
    out.write("# change <UTC epoch seconds> <that offset from then on>\n")
    out.write("# utc <UTC epoch seconds> <Eastern wall time>\n")
    out.write("# wall <Eastern wall time> <UTC epoch seconds> (skipped and repeated wall times read as daylight time)\n")
    out.write(f"first-offset {first_offset}\n")
    for at, after in changes:
        out.write(f"change {at} {after}\n")

    spots = set(range(FIRST_S, END_S, SPOT_STRIDE))
    for at, _ in changes:
        spots.update(at + delta for delta in (-3660, -60, -1, 0, 59, 60, 3599, 3600))
    for s in sorted(spots):
        out.write(f"utc {s} {wall_text(s)}\n")

    walls = set()
    for s in range(FIRST_S + 6 * HOUR, END_S - 6 * HOUR, SPOT_STRIDE):
        walls.add(datetime.datetime.fromtimestamp(s, UTC).astimezone(ZONE).replace(tzinfo=None, second=0))
    for at, _ in changes:
        day = datetime.datetime.fromtimestamp(at, UTC).astimezone(ZONE).replace(tzinfo=None).date()
        for hour, minute in ((0, 59), (1, 0), (1, 30), (1, 59), (2, 0), (2, 30), (2, 59), (3, 0)):
            walls.add(datetime.datetime(day.year, day.month, day.day, hour, minute))
    for wall in sorted(walls):
        out.write(f"wall {wall.strftime('%Y-%m-%dT%H:%M')} {wall_to_utc(wall)}\n")


if __name__ == "__main__":
    main()
