#!/usr/bin/env python3
"""Groups test sources into batches compiled as one, keeping apart files
that define the same name at namespace scope or the same macro, which one
translation unit could not hold twice.

  test_batches.py SIZE FILE...   prints one batch a line, files joined by '|'

The names are read by a light scan (comments, strings and bodies skipped),
not a parser: it may see a clash where none is, which only makes a batch
smaller, and a file whose names it cannot read compiles alone.
"""
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {"const", "constexpr", "static", "inline", "struct", "class", "enum", "union", "using",
            "typedef", "template", "typename", "auto", "void", "extern", "namespace", "operator",
            "unsigned", "signed", "long", "short", "int", "double", "float", "bool", "char",
            "explicit", "friend", "virtual", "consteval", "constinit", "thread_local", "noexcept",
            "override", "final", "return", "public", "private", "protected"}


def strip(text):
    """The text without comments, string and character literals."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            j = text.find("(", i)
            delim = ")" + text[i + 2:j] + '"'
            k = text.find(delim, j)
            out.append('""')
            i = n if k < 0 else k + len(delim)
        elif c == "'" and 0 < i < n - 1 and text[i - 1].isalnum() and text[i + 1].isalnum():
            out.append(c)  # a digit separator
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def declared_name(statement):
    """The name a namespace-scope statement declares, or None."""
    s = " ".join(statement.split())
    if not s or s.startswith(("TEST", "INSTANTIATE_TEST", "TYPED_TEST", "REGISTER_TYPED", "static_assert",
                              "using namespace", "namespace", "extern \"", "GTEST_")):
        return None
    m = re.match(r"(?:template\s*<.*?>\s*)?(?:struct|class|enum(?:\s+class)?|union)\s+(?:\[\[.*?\]\]\s*)?([A-Za-z_]\w*)", s)
    if m:
        return m.group(1)
    # The same alias or using-declaration may stand twice in one scope: it
    # clashes only with another meaning of its name.
    # A using-declaration, or an alias of an entity by its own name, only
    # names what a header declares.
    m = re.match(r"using\s+([A-Za-z_]\w*)\s*=\s*(.*)", s)
    if m:
        meaning = m.group(2).replace(" ", "")
        return None if re.fullmatch(r"(?:\w+::)+" + m.group(1), meaning) else m.group(1) + "=" + meaning
    if re.match(r"using\s+(?:\w+::)+\w+$", s):
        return None
    # A function: the identifier (possibly qualified) before the first '(';
    # a variable: the last identifier before '=', '{' or the end.
    head = re.split(r"\(", s, 1)[0] if "(" in s and ("=" not in s or s.index("(") < s.index("=")) else None
    if head is None:
        head = re.split(r"=|\{|\[", s, 1)[0]
    if "operator" in head:
        return "operator" + s.split("operator", 1)[1].split("(")[0].strip() + parameters(s)
    idents = [w for w in IDENT.findall(head) if w not in KEYWORDS]
    if not idents:
        return None
    # Two helpers of one name make a call ambiguous even with other
    # parameters; only GoogleTest's printers are overloads by design.
    if idents[-1] == "PrintTo" and head is not None and "(" in s and s.startswith(head):
        return idents[-1] + parameters(s)
    return idents[-1]


def parameters(s):
    """The parameter types of the first call-like parentheses in s, without
    their names and defaults."""
    start = s.find("(")
    if start < 0:
        return ""
    depth = 0
    end = len(s)
    for i in range(start, len(s)):
        depth += {"(": 1, ")": -1}.get(s[i], 0)
        if depth == 0:
            end = i
            break
    types = []
    depth = 0
    current = ""
    for c in s[start + 1:end] + ",":
        if c == "," and depth == 0:
            kind = current.split("=")[0].strip()
            named = re.match(r"(.*[\w>&*\]])\s+[A-Za-z_]\w*$", kind)
            types.append((named.group(1) if named and named.group(1).strip() not in ("const", "unsigned", "signed")
                          else kind).replace(" ", ""))
            current = ""
            continue
        depth += {"<": 1, "(": 1, "[": 1, "{": 1, ">": -1, ")": -1, "]": -1, "}": -1}.get(c, 0)
        current += c
    return "(" + ",".join(types) + ")"


def names(path):
    text = open(path, encoding="utf-8").read()
    # Xlib defines macros (Status, None, Bool) that later files use as names.
    if re.search(r"^\s*#\s*include\s*<X11/", text, re.M):
        return None
    found = set()
    for m in re.finditer(r"^\s*#\s*define\s+(\w+)", text, re.M):
        found.add("#" + m.group(1))
    body = re.sub(r"^\s*#.*?(?<!\\)$", "", strip(text), flags=re.M | re.S)
    stack = []  # one entry per open brace: a namespace's name, or None
    statement = []
    i, n = 0, len(body)
    while i < n:
        c = body[i]
        # GoogleTest's `testing` named from inside the desk's namespace, where
        # a header's kestrune::testing would hide it.
        if (c == "t" and body.startswith("testing::", i) and (i == 0 or not (body[i - 1].isalnum() or body[i - 1] in "_:"))
                and any(s is not None and s.startswith("kestrune") for s in stack)):
            found.add("testing=namespace:testing")
        if c == "{":
            text_so_far = "".join(statement)
            m = re.search(r"namespace\s*([\w:]*)\s*$", text_so_far)
            if m and all(s is not None for s in stack):
                stack.append(m.group(1) or "(anon)")
                if m.group(1):
                    # A namespace's name, known by its full path: a nested
                    # `testing` hides GoogleTest's from code in the outer one.
                    path = "::".join(stack)
                    found.add(path.split("::")[-1] + "=namespace:" + path)
                statement = []
            else:
                if all(s is not None for s in stack):
                    name = declared_name(text_so_far)
                    if name:
                        found.add(name)
                stack.append(None)
                statement = []
        elif c == "}":
            if not stack:
                return None
            stack.pop()
            statement = []
        elif c == ";":
            if all(s is not None for s in stack):
                name = declared_name("".join(statement))
                if name:
                    found.add(name)
            statement = []
        else:
            statement.append(c)
        i += 1
    return found if not stack else None


def meanings(keys):
    """Each name with the meanings its aliases give it (None: not an alias)."""
    out = {}
    for key in keys:
        name, alias, meaning = key.partition("=")
        out.setdefault(name, set()).add(meaning if alias else None)
    return out


def clash(own, other):
    """Whether names a file defines meet other names in one translation unit."""
    for name, kinds in own.items():
        theirs = other.get(name)
        if theirs is not None and (None in kinds or None in theirs or kinds != theirs):
            return True
    return False


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


class Reader:
    """Reads each file's names, and the names of the project headers it
    includes, once."""

    def __init__(self, roots):
        self.roots = roots
        self.own = {}
        self.seen = {}

    def names(self, path):
        if path not in self.own:
            self.own[path] = names(path)
        return self.own[path]

    def includes(self, path):
        text = open(path, encoding="utf-8").read()
        for target in INCLUDE.findall(text):
            for root in [os.path.dirname(path)] + self.roots:
                candidate = os.path.normpath(os.path.join(root, target))
                if os.path.isfile(candidate):
                    yield candidate
                    break

    def brought(self, path):
        """The names of every project header the file reads, transitively."""
        if path in self.seen:
            return self.seen[path]
        self.seen[path] = set()
        out = set()
        for header in self.includes(path):
            own = self.names(header)
            if own is None:
                # A header that must not be read before another file's
                # lines keeps its reader alone.
                self.seen[path] = None
                return None
            out |= own
            deeper = self.brought(header)
            if deeper is None:
                self.seen[path] = None
                return None
            out |= deeper
        self.seen[path] = out
        return out


def main():
    size = int(sys.argv[1])
    files = sys.argv[2:]
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    reader = Reader([os.path.join(top, "src"), os.path.join(top, "tests")])
    # A batch keeps the names its files define and every name they can see.
    batches = []  # [files, defined, visible]
    for path in files:
        own = reader.names(path)
        brought = reader.brought(path)
        if own is None or brought is None:
            batches.append([[path], None, None])
            continue
        if "testing=namespace:kestrune::testing" in own | brought:
            # Its `testing::` names the desk's own test namespace.
            own = own - {"testing=namespace:testing"}
        defined = meanings(own)
        visible = meanings(own | brought)
        for batch in batches:
            if (batch[1] is not None and len(batch[0]) < size and not clash(defined, batch[2])
                    and not clash(batch[1], visible)):
                batch[0].append(path)
                for name, kinds in defined.items():
                    batch[1].setdefault(name, set()).update(kinds)
                for name, kinds in visible.items():
                    batch[2].setdefault(name, set()).update(kinds)
                break
        else:
            batches.append([[path], defined, visible])
    for batch in batches:
        print("|".join(batch[0]))


if __name__ == "__main__":
    main()
