#!/usr/bin/env python3
"""Generates the constant locale tables of the RDP client.

TimeZoneTables.cpp
    The Windows time-zone table (zone keys, offsets, display and time names,
    yearly daylight-saving rules), the map from Windows zones to IANA ids and
    the IANA alias names. Sources: CLDR's windowsZones.xml and bcp47
    timezone.xml (Debian package unicode-cldr-core), tzdata through zdump
    (Debian package tzdata), and data/windows_zones.txt.
KeyboardLayoutTables.cpp
    The Windows keyboard layouts, variants and IMEs of
    data/keyboard_layouts.txt.

The output depends only on the installed data, never on the clock, so a
second run over the same packages reproduces the committed files byte for
byte:  generate_locale_tables.py [--output-dir DIR]
"""

import argparse
import calendar
import datetime
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))

# Years whose daylight-saving transitions are read from tzdata. The first
# rule of a zone reaches back to 0001 and the last one on to 9999, as the
# rule form of the Windows data has it; 2000 keeps the US rules of 1987-2006
# and the Chilean rules before 2008, 2037 is the last year every zone's rule
# is fixed for in tzdata's 32-bit horizon.
FIRST_YEAR = 2000
LAST_YEAR = 2037

TICKS_PER_DAY = 864000000000
LAST_TICK = (datetime.date(9999, 12, 31) - datetime.date(1, 1, 1)).days * TICKS_PER_DAY + TICKS_PER_DAY - 1


def ticks_at_year(year):
    return (datetime.date(year, 1, 1) - datetime.date(1, 1, 1)).days * TICKS_PER_DAY


def read_data_file(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            rows.append(line.split("|"))
    return rows


def c_string(text):
    out = []
    for ch in text:
        if ch in "\\\"":
            out.append("\\" + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            sys.exit("non-ASCII text in a table: %r" % text)
    return '"' + "".join(out) + '"'


# ---------------------------------------------------------------- CLDR

def read_windows_zones(cldr):
    """Zone keys in file order with their display names and IANA ids."""
    path = os.path.join(cldr, "supplemental", "windowsZones.xml")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    zones = []  # (key, display name, representative IANA id)
    ids = {}    # key -> list of ids, representative first, no repeats
    display = None
    for match in re.finditer(r"<!--\s*(.*?)\s*-->|<mapZone\s+([^>]*)/>", text, re.S):
        if match.group(1) is not None:
            display = match.group(1)
            continue
        attributes = dict(re.findall(r'(\w+)="([^"]*)"', match.group(2)))
        key, territory, types = attributes["other"], attributes["territory"], attributes["type"].split()
        if territory == "001":
            if not display or not display.startswith("(UTC"):
                sys.exit("no display name before the zone " + key)
            zones.append((key, display, types[0]))
            ids[key] = []
            display = None
        for tz in types:
            if tz not in ids[key]:
                ids[key].append(tz)
    return zones, ids


def read_aliases(cldr):
    """Each CLDR alias group: the CLDR id first, then its other names."""
    tree = ElementTree.parse(os.path.join(cldr, "bcp47", "timezone.xml"))
    groups = []
    for element in tree.iter("type"):
        alias = element.get("alias")
        if alias and element.get("deprecated") != "true":
            groups.append(alias.split())
    return groups


# ---------------------------------------------------------------- tzdata

ZDUMP_LINE = re.compile(r"^(\S+)\s+(\w{3} \w{3}\s+\d+ \d\d:\d\d:\d\d -?\d+) UT = .* isdst=(\d) gmtoff=(-?\d+)$")


def read_transitions(zoneinfo, zones):
    """For each zone: [(UTC seconds, old offset, old isdst, new offset, new isdst)]."""
    env = dict(os.environ, TZDIR=zoneinfo, LC_ALL="C")
    output = subprocess.run(["zdump", "-v", "-c", "%d,%d" % (FIRST_YEAR - 1, LAST_YEAR + 1)] + list(zones),
                            check=True, capture_output=True, text=True, env=env).stdout
    points = {tz: [] for tz in zones}
    for line in output.splitlines():
        match = ZDUMP_LINE.match(line)
        if not match:
            continue
        when = calendar.timegm(datetime.datetime.strptime(" ".join(match.group(2).split()),
                                                          "%a %b %d %H:%M:%S %Y").timetuple())
        points[match.group(1)].append((when, int(match.group(3)), int(match.group(4))))
    transitions = {}
    for tz, zone_points in points.items():
        transitions[tz] = [(after[0], before[2], before[1], after[2], after[1])
                           for before, after in zip(zone_points, zone_points[1:])
                           if after[0] - before[0] == 1 and (before[1], before[2]) != (after[1], after[2])]
    return transitions


def fixed_offset(zoneinfo, tz):
    """Offset of a zone without any transition in the years read."""
    import zoneinfo as zi
    with open(os.path.join(zoneinfo, tz), "rb") as f:
        zone = zi.ZoneInfo.from_file(f, key=tz)
    return int(zone.utcoffset(datetime.datetime(LAST_YEAR, 1, 1)).total_seconds())


def local_date(seconds, offset):
    return datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds + offset)


def describe(moment):
    """Rule form of a local date: month, day of week, the possible week
    numbers (5 = the last), and the time of day."""
    days_in_month = calendar.monthrange(moment.year, moment.month)[1]
    weeks = {(moment.day - 1) // 7 + 1}
    if moment.day + 7 > days_in_month:
        weeks.add(5)
    milliseconds = moment.microsecond // 1000
    return {"month": moment.month, "dow": (moment.weekday() + 1) % 7, "weeks": weeks,
            "time": (moment.hour, moment.minute, moment.second, milliseconds)}


def year_rule(year, transitions, state, zone_standard_offset):
    """The daylight rule of one year, or None for a year without daylight
    time; state is (offset, isdst) on 1 January 00:00 UTC. Returns the rule
    and the state at the end of the year."""
    start = calendar.timegm((year, 1, 1, 0, 0, 0))
    end = calendar.timegm((year + 1, 1, 1, 0, 0, 0))
    inside = [t for t in transitions if start <= t[0] < end]
    offset, isdst = state
    dst_at_start = isdst
    starts, ends = [], []
    dst_offset = offset if isdst else None
    std_offset = None if isdst else offset
    for when, old_offset, old_dst, new_offset, new_dst in inside:
        offset, isdst = new_offset, new_dst
        # A change of the daylight flag without a clock change (a zone that
        # keeps its daylight time as its new standard time) is no
        # transition; an offset change without a change of daylight time has
        # no room in the rule form. Neither moves a rule date.
        if old_dst == new_dst or old_offset == new_offset:
            continue
        if new_dst:
            starts.append((when, old_offset))
            std_offset, dst_offset = old_offset, new_offset
        else:
            ends.append((when, old_offset))
            std_offset, dst_offset = new_offset, old_offset
    if not dst_at_start and not starts:
        return None, (offset, isdst)
    if std_offset is None:
        std_offset = zone_standard_offset
    if dst_offset is None or dst_offset == std_offset:
        return None, (offset, isdst)
    # The change to daylight time at the local standard time it happens
    # (southern zones: the one late in the year); a year that begins in
    # daylight time without starting it again gets 1 January 00:00.
    if starts:
        daylight = describe(local_date(starts[0][0], starts[0][1]))
    else:
        daylight = describe(datetime.datetime(year, 1, 1))
    # The change back at the local daylight time it happens; a year that
    # never leaves daylight time ends it at 31 December 23:59:59.999.
    if ends:
        standard = describe(local_date(ends[-1][0], ends[-1][1]))
    else:
        standard = describe(datetime.datetime(year, 12, 31, 23, 59, 59, 999000))
    delta = (dst_offset - std_offset) // 60
    return {"delta": delta, "standard": standard, "daylight": daylight}, (offset, isdst)


def same_form(a, b):
    if a is None or b is None:
        return a is None and b is None
    if a["delta"] != b["delta"]:
        return False
    for part in ("standard", "daylight"):
        x, y = a[part], b[part]
        if (x["month"], x["dow"], x["time"]) != (y["month"], y["dow"], y["time"]) or not (x["weeks"] & y["weeks"]):
            return False
    return True


def merge(group, rule):
    if rule is None:
        return
    for part in ("standard", "daylight"):
        group[part]["weeks"] = group[part]["weeks"] & rule[part]["weeks"]


def zone_rules(zoneinfo, tz, transitions):
    """(UTC offset in minutes, [(first year, last year, rule or None)])."""
    if transitions:
        before = [t for t in transitions if t[0] < calendar.timegm((FIRST_YEAR, 1, 1, 0, 0, 0))]
        state = (before[-1][3], before[-1][4]) if before else (transitions[0][1], transitions[0][2])
        # The standard offset now: that of the last change to standard time.
        into_standard = [t for t in transitions if not t[4]]
        standard_offset = into_standard[-1][3] if into_standard else next(t[1] for t in transitions if not t[2])
    else:
        standard_offset = fixed_offset(zoneinfo, tz)
        state = (standard_offset, 0)
    groups = []
    for year in range(FIRST_YEAR, LAST_YEAR + 1):
        rule, state = year_rule(year, transitions, state, standard_offset)
        if groups and same_form(groups[-1][2], rule):
            merge(groups[-1][2], rule)
            groups[-1][1] = year
        else:
            groups.append([year, year, rule])
    if all(g[2] is None for g in groups):
        groups = []
    return standard_offset // 60, groups


def system_time(part):
    if part is None:
        return "{0, 0, 0, 0, 0, 0, 0, 0}"
    weeks = part["weeks"]
    week = 5 if 5 in weeks else min(weeks)
    hour, minute, second, milliseconds = part["time"]
    return "{0, %d, %d, %d, %d, %d, %d, %d}" % (part["month"], part["dow"], week, hour, minute, second, milliseconds)


def display_name(cldr_display, offset):
    """CLDR's display name with its "(UTC+hh:mm)" prefix made to agree with
    tzdata's present offset, where the zone has moved since."""
    match = re.match(r"^\(UTC([+-]\d\d:\d\d)?\) (.*)$", cldr_display)
    if not match:
        sys.exit("unexpected display name " + cldr_display)
    if match.group(1) is None:
        shown = 0
    else:
        sign = -1 if match.group(1)[0] == "-" else 1
        shown = sign * (int(match.group(1)[1:3]) * 60 + int(match.group(1)[4:6]))
    if shown == offset:
        return cldr_display
    sign = "-" if offset < 0 else "+"
    return "(UTC%s%02d:%02d) %s" % (sign, abs(offset) // 60, abs(offset) % 60, match.group(2))


def identifier(key):
    return "rules_" + re.sub(r"[^A-Za-z0-9]", "_", key)


def tzdata_version(zoneinfo):
    try:
        with open(os.path.join(zoneinfo, "tzdata.zi"), encoding="utf-8") as f:
            first = f.readline().strip()
        return first.replace("# version ", "")
    except OSError:
        return "unknown"


def cldr_version(cldr):
    with open(os.path.join(cldr, "supplemental", "windowsZones.xml"), encoding="utf-8") as f:
        match = re.search(r'otherVersion="([^"]*)" typeVersion="([^"]*)"', f.read())
    return "Windows data %s, tz %s" % match.groups()


def generate_time_zones(zoneinfo, cldr, out):
    data = read_data_file(os.path.join(HERE, "data", "windows_zones.txt"))
    excluded = {row[1] for row in data if row[0] == "exclude"}
    names = {row[1]: (row[2], row[3]) for row in data if row[0] == "names"}
    replaced = {row[1]: row[2].split(" ") for row in data if row[0] == "map"}

    zones, ids = read_windows_zones(cldr)
    known = {z[0] for z in zones}
    for key in excluded | set(names) | set(replaced):
        if key not in known:
            sys.exit("data/windows_zones.txt names an unknown zone: " + key)
    zones = [z for z in zones if z[0] not in excluded]
    for key, value in replaced.items():
        ids[key] = value

    transitions = read_transitions(zoneinfo, sorted({z[2] for z in zones}))
    rows = []
    for key, cldr_display, tz in zones:
        offset, groups = zone_rules(zoneinfo, tz, transitions[tz])
        standard, daylight = names.get(key, (key, key.replace("Standard Time", "Daylight Time")))
        rows.append({"key": key, "offset": offset, "display": display_name(cldr_display, offset),
                     "standard": standard, "daylight": daylight, "groups": groups})
    # Ascending UTC offset; zones of one offset keep Windows' (CLDR's) order.
    rows.sort(key=lambda r: r["offset"])

    mapped = [(r["key"], ids[r["key"]]) for r in rows if ids.get(r["key"])]
    listed = {tz for _, tzs in mapped for tz in tzs}
    aliases = []
    for group in read_aliases(cldr):
        canonical = [tz for tz in group if tz in listed]
        if not canonical:
            continue
        for other in group:
            if other not in listed:
                aliases.append((other, canonical[0]))
    aliases.sort()

    lines = []
    emit = lines.append
    emit("// Generated by generate_locale_tables.py; do not edit.")
    emit("// Sources: tzdata %s (zdump), CLDR windowsZones.xml (%s)," % (tzdata_version(zoneinfo), cldr_version(cldr)))
    emit("// CLDR bcp47 timezone.xml, data/windows_zones.txt.")
    emit("")
    emit('#include "rdp/locale/TimeZoneTables.h"')
    emit("")
    emit("namespace {")
    emit("")
    emit("// {TicksStart, TicksEnd, DaylightDelta, StandardDate, DaylightDate}; dates are")
    emit("// {wYear, wMonth, wDayOfWeek, wDay (week, 5 = last), wHour, wMinute, wSecond, wMilliseconds}.")
    total_rules = 0
    for row in rows:
        if not row["groups"]:
            continue
        emit("const TIME_ZONE_RULE_ENTRY %s[] = {" % identifier(row["key"]))
        groups = row["groups"]
        for index, (first, last, rule) in enumerate(groups):
            start = 0 if index == 0 else ticks_at_year(first)
            end = LAST_TICK if index == len(groups) - 1 else ticks_at_year(last + 1) - 1
            if rule is None:
                emit("    {%dull, %dull, 0, %s, %s}," % (start, end, system_time(None), system_time(None)))
            else:
                emit("    {%dull, %dull, %d, %s, %s}," % (start, end, rule["delta"], system_time(rule["standard"]),
                                                      system_time(rule["daylight"])))
        total_rules += len(groups)
        emit("};")
    emit("")
    emit("}  // namespace")
    emit("")
    emit("// {zone key, UTC offset, supports daylight time, display name, standard name,")
    emit("//  daylight name, rules, rule count}")
    emit("const TIME_ZONE_ENTRY TimeZoneTable[] = {")
    for row in rows:
        rules = identifier(row["key"]) if row["groups"] else "nullptr"
        emit("    {%s, %d, %s, %s, %s, %s, %s, %d}," % (
            c_string(row["key"]), row["offset"], "true" if row["groups"] else "false", c_string(row["display"]),
            c_string(row["standard"]), c_string(row["daylight"]), rules, len(row["groups"])))
    emit("};")
    emit("const size_t TimeZoneTableCount = sizeof(TimeZoneTable) / sizeof(TimeZoneTable[0]);")
    emit("const size_t TimeZoneRuleCount = %d;" % total_rules)
    emit("")
    emit("const WINDOWS_TZID_ENTRY WindowsTimeZoneIdTable[] = {")
    for key, tzs in mapped:
        emit("    {%s, %s}," % (c_string(key), c_string(" ".join(tzs))))
    emit("};")
    emit("const size_t WindowsTimeZoneIdTableCount = sizeof(WindowsTimeZoneIdTable) / sizeof(WindowsTimeZoneIdTable[0]);")
    emit("")
    emit("// {other name, the name the zone-id map lists}, sorted by the other name.")
    emit("const TIME_ZONE_ID_ALIAS TimeZoneIdAliasTable[] = {")
    for other, canonical in aliases:
        emit("    {%s, %s}," % (c_string(other), c_string(canonical)))
    emit("};")
    emit("const size_t TimeZoneIdAliasTableCount = sizeof(TimeZoneIdAliasTable) / sizeof(TimeZoneIdAliasTable[0]);")
    with open(os.path.join(out, "TimeZoneTables.cpp"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def generate_keyboards(out):
    data = read_data_file(os.path.join(HERE, "data", "keyboard_layouts.txt"))
    lines = []
    emit = lines.append
    emit("// Generated by generate_locale_tables.py from data/keyboard_layouts.txt; do not edit.")
    emit("")
    emit('#include "rdp/locale/KeyboardLayouts.h"')
    emit("")
    for kind, table, declaration in (("layout", "RDP_KEYBOARD_LAYOUT_TABLE", "const RDP_KEYBOARD_LAYOUT"),
                                     ("variant", "RDP_KEYBOARD_LAYOUT_VARIANT_TABLE", "const RDP_KEYBOARD_LAYOUT_VARIANT"),
                                     ("ime", "RDP_KEYBOARD_IME_TABLE", "const RDP_KEYBOARD_IME")):
        emit("%s %s[] = {" % (declaration, table))
        for row in (r for r in data if r[0] == kind):
            if kind == "layout":
                emit("    {%s, %s}," % (row[1], c_string(row[2])))
            elif kind == "variant":
                emit("    {%s, %s, %s}," % (row[1], row[2], c_string(row[3])))
            else:
                emit("    {%s, %s, %s}," % (row[1], c_string(row[2]), c_string(row[3])))
        emit("};")
        emit("const size_t %s_COUNT = sizeof(%s) / sizeof(%s[0]);" % (table, table, table))
        emit("")
    with open(os.path.join(out, "KeyboardLayoutTables.cpp"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output-dir", default=HERE)
    parser.add_argument("--zoneinfo", default="/usr/share/zoneinfo")
    parser.add_argument("--cldr", default="/usr/share/unicode/cldr/common")
    args = parser.parse_args()
    os.makedirs(args.output_dir, exist_ok=True)
    generate_time_zones(args.zoneinfo, args.cldr, args.output_dir)
    generate_keyboards(args.output_dir)


if __name__ == "__main__":
    main()
