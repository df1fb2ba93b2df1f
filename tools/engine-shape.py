#!/usr/bin/env python3
"""Prints the shape of a class of the desk (the Engine by default), so that a
change to it can be measured the same way before and after:

  data members, member functions and mutexes declared in its header, the
  header's lines, the .cpp files that define its functions with their lines,
  its largest functions, the functions of the whole source tree over a line
  count, and the test peers ("friend" probes) with the test files and calls
  that use each.

  tools/engine-shape.py                    the Engine, 20 largest functions
  tools/engine-shape.py --top 30 --long 60
  tools/engine-shape.py --members          also list every data member
  tools/engine-shape.py --class MarketFeed --header src/desk/market_feed.h

A function's lines run from the line naming it to its closing brace. The
scanner reads C++ as this code base writes it (no macros that open or close
braces); it is a measuring tool, not a parser.
"""

import argparse
import os
import re
import sys
from collections import Counter, defaultdict

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

KEYWORDS_BEFORE_PAREN = {
    "if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype",
    "static_assert", "noexcept", "requires", "co_return", "co_await", "throw", "new", "delete",
}
TYPE_OPENERS = re.compile(r"\b(namespace|class|struct|union|enum)\b")
QUALIFIERS = re.compile(r"^(\s*(const|noexcept|override|final|volatile|&&|&|mutable)\b)*")


def strip_code(text):
    """Comments, string and character literals blanked out; newlines kept so
    that offsets still map to line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        nxt = text[i + 1] if i + 1 < n else ""
        if c == "/" and nxt == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and nxt == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and nxt == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum() and nxt.isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def count_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return sum(1 for _ in f)


def line_of(offsets, pos):
    lo, hi = 0, len(offsets)
    while lo < hi:
        mid = (lo + hi) // 2
        if offsets[mid] <= pos:
            lo = mid + 1
        else:
            hi = mid
    return lo


def line_offsets(text):
    return [m.start() for m in re.finditer(r"^", text, re.M)]


def strip_templates(s):
    """Angle-bracket groups removed (outermost first), enough to tell a
    function declaration from a member of a template type."""
    prev = None
    while prev != s:
        prev = s
        s = re.sub(r"<[^<>]*>", "", s)
    return s


def function_name(header):
    """The (qualified) name a function header declares, or None."""
    h = strip_templates(re.sub(r"\s+", " ", header)).strip()
    h = re.sub(r"^\s*(template\s*)?", "", h)
    m = re.search(r"((?:[A-Za-z_]\w*::)*~?[A-Za-z_]\w*|operator\s*\S+)\s*\(", h)
    if not m:
        return None
    name = m.group(1).replace(" ", "")
    last = name.split("::")[-1]
    if last in KEYWORDS_BEFORE_PAREN:
        return None
    if "=" in h[:m.start()] or h[:m.start()].rstrip().endswith((".", "->", "return")):
        return None
    return name


def find_functions(path):
    """Every function body in the file: (qualified name, first line, last
    line). Bodies inside bodies (lambdas, local classes) are not counted."""
    raw = open(path, encoding="utf-8", errors="replace").read()
    code = strip_code(raw)
    offsets = line_offsets(code)
    found = []
    scopes = []  # (kind, name, start offset)
    last_boundary = 0
    i, n = 0, len(code)
    paren = 0
    while i < n:
        c = code[i]
        if c in "([":
            paren += 1
        elif c in ")]":
            paren -= 1
        elif c == ";" and paren == 0:
            last_boundary = i + 1
        elif c == "{":
            inside_function = any(kind == "fn" for kind, _, _ in scopes)
            header = code[last_boundary:i]
            header_start = last_boundary + len(header) - len(header.lstrip())
            kind, name = "block", None
            initialiser = re.search(r"\)\s*((?:const|noexcept|override|final|\s)*)\s*:(?!:)", header)
            if not inside_function and (paren > 0 or (initialiser and re.search(r"[\w>]\s*$", header))):
                # A lambda or braced value inside parentheses, or a member's
                # braced initialiser before a constructor's body: part of the
                # header still being read.
                scopes.append(("inner", None, header_start))
                i += 1
                continue
            if not inside_function:
                header_no_attr = re.sub(r"\[\[.*?\]\]", "", header)
                header_no_init = header_no_attr
                # A constructor's initialiser list: cut it at the ':' after
                # the parameter list.
                m = re.search(r"\)\s*((?:const|noexcept|override|final|\s)*)\s*:(?!:)", header_no_attr)
                if m:
                    header_no_init = header_no_attr[:m.start() + 1]
                stripped = strip_templates(header_no_init)
                if TYPE_OPENERS.search(stripped) and "(" not in stripped.split("{")[0]:
                    kind = "type"
                    tm = re.search(r"\b(?:class|struct|union|enum(?:\s+class)?)\s+(?:\[\[.*?\]\]\s*)?([A-Za-z_]\w*)",
                                   stripped)
                    name = tm.group(1) if tm else ""
                    if re.search(r"\bnamespace\b", stripped):
                        kind, name = "ns", ""
                elif re.search(r"\bextern\s*\"", header):
                    kind = "ns"
                elif re.search(r"\)\s*" + QUALIFIERS.pattern[1:] + r"\s*(->[^{;]*)?\s*(=\s*0)?\s*$",
                               header_no_init.rstrip() + " ") or m:
                    fname = function_name(header_no_init)
                    if fname is not None and "=" not in strip_templates(header_no_init).split("(")[0]:
                        kind, name = "fn", fname
            scopes.append((kind, name, header_start))
            last_boundary = i + 1
        elif c == "}":
            kind = None
            if scopes:
                kind, name, start = scopes.pop()
                if kind == "fn":
                    enclosing = [nm for k, nm, _ in scopes if k == "type" and nm]
                    qual = "::".join(enclosing + [name]) if "::" not in name and enclosing else name
                    found.append((qual, line_of(offsets, start), line_of(offsets, i)))
            if kind != "inner":
                last_boundary = i + 1
        i += 1
    return found


def class_body(path, cls):
    raw = open(path, encoding="utf-8", errors="replace").read()
    code = strip_code(raw)
    class_body.raw = raw
    m = re.search(r"\bclass\s+" + re.escape(cls) + r"\b[^;{]*\{", code)
    if not m:
        sys.exit(f"class {cls} not found in {path}")
    depth, i = 1, m.end()
    while depth and i < len(code):
        depth += {"{": 1, "}": -1}.get(code[i], 0)
        i += 1
    if depth:
        sys.exit(f"class {cls} in {path} does not close (unbalanced braces)")
    return code, m.end(), i - 1


def class_statements(code, start, end):
    """The class body's statements at its own level: (text, offset). Inline
    function bodies and nested types end a statement without ';'."""
    stmts = []
    i, buf_start = start, start
    paren = 0
    while i < end:
        c = code[i]
        if c in "([":
            paren += 1
        elif c in ")]":
            paren -= 1
        elif c == ";" and paren == 0:
            stmts.append((code[buf_start:i], buf_start))
            buf_start = i + 1
        elif c == "{" and paren == 0:
            head = code[buf_start:i]
            depth, j = 1, i + 1
            while depth and j < end:
                depth += {"{": 1, "}": -1}.get(code[j], 0)
                j += 1
            bare = strip_templates(re.sub(r"^\s*((public|private|protected)\s*:\s*)*", "", head))
            is_function = re.search(r"\)\s*(const|noexcept|override|final|\s)*$", bare) is not None
            is_type = re.match(r"\s*(struct|class|union|enum)\b", bare) is not None
            if is_function or is_type:
                stmts.append((head + "{}", buf_start))
                while j < end and code[j] in " \t\n;":
                    j += 1
                buf_start = j
            i = j
            continue
        i += 1
    return stmts


def classify(stmt):
    s = stmt.strip()
    while True:
        m = re.match(r"(public|private|protected)\s*:\s*", s)
        if not m:
            break
        s = s[m.end():]
    if not s:
        return None, None
    if re.match(r"(using|friend|typedef|static_assert)\b", s):
        return ("friend" if s.startswith("friend") else "other"), s
    if re.match(r"(struct|class|enum|union)\b", s):
        return "type", s
    if re.match(r"static\s+constexpr\b", s):
        return "constant", s
    if re.search(r"=\s*delete\s*$", s):
        return "deleted", s
    bare = strip_templates(re.sub(r"\{[^{}]*\}", "{}", re.sub(r"\{[^{}]*\}", "{}", s)))
    bare = re.sub(r"=.*$", "", bare, flags=re.S)
    if "(" in bare or re.search(r"\boperator\b", bare):
        return "function", s
    return "data", s


def member_name(stmt):
    s = re.sub(r"\{.*\}", "", stmt, flags=re.S)
    s = re.sub(r"=.*$", "", s, flags=re.S)
    m = re.findall(r"[A-Za-z_]\w*", strip_templates(s))
    return m[-1] if m else "?"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--class", dest="cls", default="Engine")
    ap.add_argument("--header", default="src/desk/engine.h")
    ap.add_argument("--sources", default="src/desk/engine*.cpp",
                    help="glob of the class's own .cpp files (for the file count)")
    ap.add_argument("--top", type=int, default=20, help="how many of the class's largest functions")
    ap.add_argument("--long", type=int, default=60, help="list every src function longer than this")
    ap.add_argument("--members", action="store_true", help="list every data member")
    ap.add_argument("--tests", nargs="+", default=["tests", "bench"],
                    help="folders searched for friend probes and their callers")
    ap.add_argument("--probe-files", action="store_true", help="list the test files calling each probe")
    ap.add_argument("--root", default=ROOT, help="the source tree (default: this repository)")
    args = ap.parse_args()
    os.chdir(args.root)

    code, body_start, body_end = class_body(args.header, args.cls)
    offsets = line_offsets(code)
    header_lines = count_lines(args.header)
    groups = defaultdict(list)
    for stmt, at in class_statements(code, body_start, body_end):
        kind, text = classify(stmt)
        if kind:
            lead = len(stmt) - len(stmt.lstrip())
            shown = class_body.raw[at + lead:at + len(stmt)]
            groups[kind].append((text, line_of(offsets, at + lead), shown))
    data = [(member_name(t), ln, re.sub(r"\s+", " ", shown)) for t, ln, shown in groups["data"]]
    functions = {function_name(t) for t, _, _ in groups["function"]}
    mutex_re = re.compile(r"\b(RankedMutex|std::(recursive_)?mutex|std::shared_mutex)\b")
    mutexes = [(nm, ln, t) for nm, ln, t in data if mutex_re.search(t.split(nm)[0])]
    reentrant = [m for m in mutexes if "recursive" in m[2]]

    print(f"== {args.cls} ({args.header}: {header_lines} lines)")
    print(f"data members:      {len(data)}")
    print(f"member functions:  {len(groups['function'])} declared ({len(functions)} names)")
    print(f"mutexes (direct):  {len(mutexes)} ({len(reentrant)} re-entrant)")
    for nm, ln, _ in mutexes:
        print(f"  {args.header}:{ln} {nm}")
    # Members of the class's own types that hold a mutex of the lock order
    # (a RankedMutex inside a small struct such as PositionsCache).
    header_code = code
    nested = []
    for nm, ln, t in data:
        type_name = re.findall(r"[A-Za-z_]\w*", strip_templates(t.split(nm)[0]))
        type_name = type_name[-1] if type_name else ""
        tm = re.search(r"\bstruct\s+" + re.escape(type_name) + r"\s*\{([^}]*)\}", header_code)
        if tm and mutex_re.search(tm.group(1)):
            nested.append((nm, ln, type_name))
    for nm, ln, ty in nested:
        print(f"  {args.header}:{ln} {nm} ({ty} holds its own RankedMutex)")
    print(f"static constants:  {len(groups['constant'])}; friends: {len(groups['friend'])}")
    no_underscore = [nm for nm, _, _ in data if not nm.endswith("_")]
    print(f"data members without a trailing '_': {len(no_underscore)}")
    if args.members:
        for nm, ln, t in data:
            print(f"  {args.header}:{ln} {nm}: {t}")

    # Files defining the class's functions, and every function's length.
    import glob
    all_sources = sorted(glob.glob("src/**/*.cpp", recursive=True) + glob.glob("src/**/*.h", recursive=True))
    own = sorted(glob.glob(args.sources))
    every_function = []
    for path in all_sources:
        for name, first, last in find_functions(path):
            every_function.append((name, path, first, last - first + 1))
    prefix = args.cls + "::"
    members = [f for f in every_function if f[0].startswith(prefix)]
    files = Counter(p for _, p, _, _ in members)
    print(f"\n{args.sources}: {len(own)} files, {sum(count_lines(p) for p in own)} lines")
    # How widely each data member is used: the class's own source files
    # naming it, calls and other objects' fields aside.
    own_texts = [strip_code(open(p, encoding="utf-8", errors="replace").read()) for p in own]
    narrow = 0
    for nm, _, _ in data:
        use = re.compile(r"(?<![.\w>:])" + re.escape(nm) + r"\b(?!\s*\()")
        if sum(1 for text in own_texts if use.search(text)) <= 2:
            narrow += 1
    print(f"data members used by at most two of these files: {narrow} of {len(data)}")
    print(f"files defining {args.cls} functions: {len(files)}")
    for path in sorted(files):
        print(f"  {path}: {count_lines(path)} lines, {files[path]} functions")

    print(f"\n{args.top} largest {args.cls} functions (lines):")
    for name, path, first, size in sorted(members, key=lambda f: -f[3])[:args.top]:
        print(f"  {size:4d}  {name}  {path}:{first}")

    long_ones = sorted((f for f in every_function if f[3] > args.long), key=lambda f: -f[3])
    mine = sum(1 for f in long_ones if f[0].startswith(prefix))
    print(f"\nsrc functions over {args.long} lines: {len(long_ones)} ({mine} of them {args.cls} members)")
    for name, path, first, size in long_ones:
        print(f"  {size:4d}  {name}  {path}:{first}")

    # Friend probes: test peers named in the header, the test files that
    # call them and their calls.
    probes = [re.sub(r"^friend\s+(struct|class)\s+", "", t).strip() for t, _, _ in groups["friend"]]
    test_files = sorted(f for folder in args.tests for f in glob.glob(os.path.join(folder, "**", "*.*"),
                                                                     recursive=True))
    texts = {p: strip_code(open(p, encoding="utf-8", errors="replace").read()) for p in test_files
             if p.endswith((".cpp", ".h"))}
    total_calls, total_files = 0, set()
    print(f"\nfriend peers ({', '.join(args.tests)}: files calling; calls):")
    for probe in probes:
        per_method = Counter()
        users = set()
        per_file = Counter()
        for path, text in texts.items():
            calls = re.findall(r"\b" + re.escape(probe) + r"::(\w+)", text)
            if calls and not re.search(r"\bstruct\s+" + re.escape(probe) + r"\b", text):
                users.add(path)
                per_method.update(calls)
                per_file[path] = len(calls)
        if not users and not per_method:
            defined_in_tests = any(re.search(r"\b(struct|class)\s+" + re.escape(probe) + r"\b", t)
                                   for t in texts.values())
            if not defined_in_tests:
                print(f"  {probe}: production peer (not a test probe)")
                continue
        total_calls += sum(per_method.values())
        total_files |= users
        print(f"  {probe}: {len(users)} files, {sum(per_method.values())} calls")
        for method, count in per_method.most_common():
            print(f"      {count:4d}  {method}")
        if args.probe_files:
            for path, count in sorted(per_file.items()):
                print(f"        {path}: {count}")
    print(f"  all probes: {len(total_files)} test files, {total_calls} calls")


if __name__ == "__main__":
    main()
