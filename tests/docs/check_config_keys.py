#!/usr/bin/env python3
"""The README's configuration table against the keys the code reads.

Scans src/ and agent/ for every read of the server configuration file:
calls of ServerConfiguration::GetValue and of the functions that forward a
section and a key to it (READERS below). Each call's section and key are
taken from string literals, from named string constants defined anywhere in
the sources, or from the SettingLocation sections. Then it reads the table
of the README section "Configuration" (columns Section and Key first) and
fails on:
  * a key the code reads that has no row in the table;
  * a row that names a key the code no longer reads;
  * a read whose section or key the scan cannot name, unless it sits in a
    function of READERS that passes its own parameter on (a new function
    that does so belongs in READERS, with the argument positions of its
    section and key, so that the keys its callers name are checked).

Sections and keys are compared exactly: the configuration file's sections
and keys are case-sensitive ("Log" and "LOG" are two sections).

Run with --list to print every read found (section, key, where, default),
and with --self-test to check the checker on small made-up trees.
"""

import argparse
import os
import re
import sys
import tempfile

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".c")
SCANNED_DIRS = ("src", "agent")

# The configuration's own implementation: its calls forward what they are given.
OWN_FILES = {"src/shell/ServerConfiguration.cpp", "src/shell/ServerConfiguration.h"}


class Reader:
    """A function that reads one configuration key.

    section: the argument position of the section, or a fixed section name.
    key: the argument position of the key.
    files: where its definition forwards its own parameters (a call there
        with a parameter in place of the section or key is the forwarding,
        not a read); with only=True the name is matched in those files only
        (for names too common to match everywhere).
    """

    def __init__(self, name, section, key, files, only=False):
        self.name = name
        self.section = section
        self.key = key
        self.files = set(files)
        self.only = only


READERS = [
    Reader("ServerConfiguration::GetValue", 0, 1, ["src/rdp/settings/ConfigReads.cpp"]),
    Reader("GetRegistryDwordSetting", 0, 1, ["src/gateway/websocket/ServerWebSocket.cpp"]),
    Reader("GetRegistrySetting", 0, 1, ["src/gateway/websocket/ServerWebSocket.cpp"]),
    Reader("GetSettingLong", 0, 1, ["src/shell/CommandLine.cpp"]),
    Reader("GetSettingString", 0, 1, ["src/shell/CommandLine.cpp"]),
    Reader("rdp_config_get_int", 1, 2, ["src/rdp/settings/ConfigReads.cpp", "src/rdp/settings/Settings.cpp"]),
    Reader("builtin_reader", 0, 1, ["src/rdp/settings/ConfigReads.cpp"], only=True),
    Reader("getSetting", 0, 1, ["src/rdp/settings/Settings.cpp"]),
    Reader("setupConfigInt", 0, 1, ["src/settings/SetupSecrets.cpp"]),
    Reader("positiveSetting", "Server", 0, ["src/gateway/ServerLimits.cpp"], only=True),
    Reader("configuredLimit", "Communication", 0, ["src/gateway/websocket/ServerWebSocket.cpp"], only=True),
    Reader("isFeatureEnabled", "Features", 0, ["src/settings/PostFilter.cpp"]),
    Reader("filterDevice", "Features", 3, ["src/settings/PostFilter.cpp"], only=True),
    Reader("configuredText", "Setup Secrets", 0, ["src/settings/SetupSecrets.cpp"], only=True),
    Reader("text", "Setup Secrets", 0, ["src/settings/SetupSecrets.cpp"], only=True),
    Reader("readServerSideSwitch", "SERVER Side", 1, ["src/gateway/session/RdpApiUserInput.cpp"], only=True),
    Reader("ignoreList", "SERVER Side", 3, ["src/gateway/session/RdpApiUserInput.cpp"], only=True),
    Reader("GetCodesFromRegistry", "SERVER Side", 1, ["src/gateway/session/RdpApiUserInput.cpp"]),
    Reader("read", 0, 1, ["src/display/surface/SessionDebugFlags.cpp"], only=True),
]

READER_NAMES = {r.name.split("::")[-1] for r in READERS}

WRAPPERS_RE = re.compile(r'^(?:QStringLiteral|QLatin1String|QString::fromLatin1|QString::fromUtf8|'
                         r'QString::fromWCharArray|QString|QLatin1Literal)\s*\((.*)\)$', re.S)
STRING_RE = re.compile(r'^(?:L|u8|u|U)?"((?:[^"\\]|\\.)*)"$')
IDENT_RE = re.compile(r'^[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*$')
# A named string constant (named kSomething): `... kName[] = "text";`, `const char* const kName = "text";`,
# `static constexpr const wchar_t* kName = L"text";`.
CONSTANT_RE = re.compile(r'\b(k[A-Z]\w*)\s*(?:\[\s*\])?\s*=\s*(?:L|u8|u|U)?"((?:[^"\\]|\\.)*)"\s*;')
LOCATION_CASE_RE = re.compile(r'case\s+SettingLocation::(\w+)\s*:\s*return\s+QStringLiteral\("([^"]*)"\)')
LOCATION_DEFAULT_RE = re.compile(r'default\s*:\s*return\s+QStringLiteral\("([^"]*)"\)')
# An argument that declares a parameter (`const char* key`), not one that passes a value.
DECLARATION_ARG_RE = re.compile(r'^[A-Za-z_][\w:<>\s]*[\s\*&]+[A-Za-z_]\w*(?:\s*=.*)?$')


def literal_end(text, i):
    """The index just past the string or character literal whose opening
    quote is at `i` (past the end of `text` when it is not closed)."""
    quote, j, n = text[i], i + 1, len(text)
    while j < n and text[j] != quote:
        j += 2 if text[j] == "\\" else 1
    return j + 1


def strip_comments(text):
    """The text with comments blanked out (newlines kept), strings untouched."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = literal_end(text, i)
            out.append(text[i:j])
            i = j
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def call_arguments(text, start):
    """The top-level arguments of the call whose "(" is at `start`, or None."""
    depth, args, current = 0, [], []
    i, n = start, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = literal_end(text, i)
            current.append(text[i:j])
            i = j
            continue
        if c in "([{":
            depth += 1
            if depth > 1:
                current.append(c)
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append("".join(current).strip())
                return args
            current.append(c)
        elif c == "," and depth == 1:
            args.append("".join(current).strip())
            current = []
        elif c == "<" and depth == 1 and re.search(r'\w$', "".join(current)):
            # A template argument list (static_cast<unsigned long>) holds no top-level comma.
            j = text.find(">", i)
            if j < 0:
                return None
            current.append(text[i:j + 1])
            i = j + 1
            continue
        else:
            current.append(c)
        i += 1
    return None


class Sources:
    def __init__(self, root):
        self.root = root
        self.files = {}
        for top in SCANNED_DIRS:
            base = os.path.join(root, top)
            for directory, _, names in os.walk(base):
                for name in sorted(names):
                    if name.endswith(SOURCE_SUFFIXES):
                        path = os.path.join(directory, name)
                        rel = os.path.relpath(path, root).replace(os.sep, "/")
                        with open(path, encoding="utf-8", errors="replace") as f:
                            self.files[rel] = strip_comments(f.read())
        self.constants = {}
        for text in self.files.values():
            for name, value in CONSTANT_RE.findall(text):
                self.constants.setdefault(name, set()).add(value)
        self.locations = {}
        for text in self.files.values():
            if "SettingLocation::" in text and "sectionName" in text:
                self.locations.update(dict(LOCATION_CASE_RE.findall(text)))
                default = LOCATION_DEFAULT_RE.search(text[text.find("sectionName"):])
                if default:
                    self.locations.setdefault("General", default.group(1))

    def resolve(self, expression):
        """The text an argument expression stands for, or None."""
        expr = expression.strip()
        while True:
            m = WRAPPERS_RE.match(expr)
            if not m:
                break
            expr = m.group(1).strip()
        m = STRING_RE.match(expr)
        if m:
            return m.group(1)
        if expr.startswith("SettingLocation::"):
            return self.locations.get(expr.split("::")[-1])
        if IDENT_RE.match(expr):
            values = self.constants.get(expr.split("::")[-1], set())
            if len(values) == 1:
                return next(iter(values))
        return None


def enclosing_function(text, position):
    """The name of the function whose body holds `position`: the innermost
    enclosing block that is a function's body, a named lambda
    (`auto name = [...](...) {`) counting as a function of that name and an
    unnamed lambda as part of the function around it. None at file level."""
    stack = []
    i = 0
    while i < position:
        c = text[i]
        if c == '"' or c == "'":
            i = literal_end(text, i)
            continue
        if c == "{":
            stack.append(i)
        elif c == "}" and stack:
            stack.pop()
        i += 1
    for brace in reversed(stack):
        head = text[:brace].rstrip()
        head = re.sub(r'(?:\b(?:const|override|noexcept|final|mutable)\b\s*)+$', "", head).rstrip()
        head = re.sub(r'->\s*[\w:<>,\s\*&]+$', "", head).rstrip()
        if head.endswith("]"):
            start = head.rfind("[")
            m = re.search(r'\bauto\s+([A-Za-z_]\w*)\s*=\s*$', head[:start])
            if m:
                return m.group(1)
            continue  # an unnamed lambda: part of the function around it
        if not head.endswith(")"):
            continue  # a namespace, class or statement block
        depth, j = 0, len(head) - 1
        while j >= 0:
            if head[j] == ")":
                depth += 1
            elif head[j] == "(":
                depth -= 1
                if depth == 0:
                    break
            j -= 1
        before = head[:j].rstrip()
        if before.endswith("]"):
            start = before.rfind("[")
            m = re.search(r'\bauto\s+([A-Za-z_]\w*)\s*=\s*$', before[:start])
            if m:
                return m.group(1)
            continue
        m = re.search(r'([A-Za-z_]\w*)$', before)
        if not m:
            continue
        if m.group(1) in ("if", "for", "while", "switch", "catch"):
            continue
        return m.group(1)
    return None


def passed_through(expression):
    """What a forwarding call passes on: `key` of QLatin1String(key), sectionName(section)
    or static_cast<quint32>(key)."""
    expr = expression.strip()
    while True:
        m = re.match(r'^[A-Za-z_][\w:]*\s*(?:<[^<>]*>)?\s*\((.*)\)$', expr, re.S)
        if not m:
            return expr
        expr = m.group(1).strip()


class Read:
    def __init__(self, section, key, where, default):
        self.section = section
        self.key = key
        self.where = where
        self.default = default


def scan(sources):
    """(reads, problems): every key read, and every read the scan cannot name."""
    reads, problems = [], []
    for rel, text in sorted(sources.files.items()):
        if rel in OWN_FILES:
            continue
        for reader in READERS:
            if reader.only and rel not in reader.files:
                continue
            pattern = re.compile(r'(?<![\w.>:])' + re.escape(reader.name).replace(r'::', r'\s*::\s*')
                                 + r'\s*\(' if "::" in reader.name
                                 else r'(?<![\w])' + re.escape(reader.name) + r'\s*\(')
            for m in pattern.finditer(text):
                # Where a common name is matched in its own file only, a member call
                # of another object (file.read(...)) is no read.
                before = text[:m.start()].rstrip()
                if reader.only and (before.endswith(".") or before.endswith("->")):
                    continue
                args = call_arguments(text, m.end() - 1)
                line = text.count("\n", 0, m.start()) + 1
                where = "%s:%d" % (rel, line)
                if args is None:
                    problems.append("%s: a call of %s the scan cannot read" % (where, reader.name))
                    continue
                if any(DECLARATION_ARG_RE.match(a) for a in args if a):
                    continue  # a declaration or definition of the function itself
                if isinstance(reader.section, int):
                    section = sources.resolve(args[reader.section]) if len(args) > reader.section else None
                else:
                    section = reader.section
                key = sources.resolve(args[reader.key]) if len(args) > reader.key else None
                if section is None or key is None:
                    unnamed = [a for a, v in ((args[reader.section] if isinstance(reader.section, int)
                                               and len(args) > reader.section else "", section),
                                              (args[reader.key] if len(args) > reader.key else "", key))
                               if v is None]
                    forwarding = rel in reader.files or any(rel in r.files for r in READERS)
                    if forwarding and all(IDENT_RE.match(passed_through(a)) for a in unnamed):
                        # Passing its own parameter on is what a listed reader does; any
                        # other function that does so is a reader the scan does not know,
                        # and the keys its callers name would go unseen.
                        enclosing = enclosing_function(text, m.start())
                        if enclosing in READER_NAMES:
                            continue
                        problems.append("%s: %s passes a section or key of its own on to %s; list it in "
                                        "READERS of %s, so that the keys its callers name are checked"
                                        % (where, enclosing or "a function", reader.name,
                                           os.path.basename(__file__)))
                        continue
                    problems.append("%s: %s(%s) reads a configuration key the scan cannot name; "
                                    "list the function that forwards it in READERS of %s"
                                    % (where, reader.name, ", ".join(args), os.path.basename(__file__)))
                    continue
                default = args[-1] if len(args) > max(reader.key, reader.section if
                                                       isinstance(reader.section, int) else 0) + 1 else ""
                reads.append(Read(section, key, where, default))
    return reads, problems


def readme_rows(readme_text):
    """(rows, problems): the (section, key) pairs of the Configuration table with their line numbers."""
    lines = readme_text.split("\n")
    start = None
    for i, line in enumerate(lines):
        if re.match(r'^##\s+Configuration\s*$', line):
            start = i + 1
            break
    if start is None:
        return {}, ['README.md has no section "## Configuration"']
    rows, problems = {}, []
    in_table = False
    for i in range(start, len(lines)):
        line = lines[i]
        if line.startswith("## "):
            break
        if not in_table:
            if re.match(r'^\|\s*Section\s*\|\s*Key\s*\|', line):
                in_table = True
            continue
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or set(cells[0]) <= set("-: "):
            continue
        section, key = (c.strip("`") for c in cells[:2])
        if (section, key) in rows:
            problems.append("README.md:%d: [%s] %s has two rows" % (i + 1, section, key))
        rows[(section, key)] = i + 1
    if not in_table:
        problems.append('README.md\'s section "Configuration" has no table with the columns "Section | Key"')
    return rows, problems


def check(root, readme):
    sources = Sources(root)
    reads, problems = scan(sources)
    with open(readme, encoding="utf-8") as f:
        rows, table_problems = readme_rows(f.read())
    problems += table_problems
    read_keys = {}
    for r in reads:
        read_keys.setdefault((r.section, r.key), []).append(r.where)
    for (section, key), wheres in sorted(read_keys.items()):
        if (section, key) not in rows:
            problems.append("configuration key [%s] %s is read at %s but has no row in README.md's "
                            "Configuration table" % (section, key, ", ".join(wheres)))
    for (section, key), line in sorted(rows.items(), key=lambda kv: kv[1]):
        if (section, key) not in read_keys:
            problems.append("README.md:%d: configuration key [%s] %s has a row, but the code no longer "
                            "reads it" % (line, section, key))
    return reads, problems


def self_test():
    cases = [
        # (name, files, README table rows, expected problem fragments)
        ("literal, constant, location and forwarded reads all listed",
         {"src/a/A.cpp": 'void f() { ServerConfiguration::GetValue(QStringLiteral("Communication"), '
                         'QStringLiteral("Port"), port, 8080u); }\n',
          "src/a/K.h": 'inline const char kSection[] = "Setup Secrets";\n'
                       'static constexpr const wchar_t* kWaitKey = L"LocaleChangeWaitMs";\n',
          "src/a/B.cpp": '// GetSettingLong(SettingLocation::Server, L"InAComment", 1)\n'
                         'int g() { return GetSettingLong(SettingLocation::General, Keys::kWaitKey, 500); }\n'
                         'QString s() { QString v; ServerConfiguration::GetValue(QString::fromLatin1(kSection),\n'
                         '    QLatin1String("XteaKey"), v, QString()); return v; }\n',
          "src/shell/CommandLine.cpp": 'static QString sectionName(SettingLocation::Section section) {\n'
                                       ' switch (section) { case SettingLocation::Server: return '
                                       'QStringLiteral("Server");\n default: return QStringLiteral("General"); } }\n'
                                       'int GetSettingLong(SettingLocation::Section section, const wchar_t* key, '
                                       'unsigned int defaultValue) { int value = 0;\n'
                                       ' ServerConfiguration::GetValue(sectionName(section), '
                                       'QString::fromWCharArray(key), value, defaultValue); return value; }\n',
          "src/gateway/ServerLimits.cpp": 'int positiveSetting(const char* key, quint32 defaultValue) {\n'
                                          ' ServerConfiguration::GetValue(QStringLiteral("Server"), '
                                          'QLatin1String(key), v, defaultValue); }\n'
                                          'int m() { return positiveSetting("MaxConnections", 1000); }\n'},
         [("Communication", "Port"), ("General", "LocaleChangeWaitMs"), ("Setup Secrets", "XteaKey"),
          ("Server", "MaxConnections")],
         []),
        ("a read with no row, and a row with no read",
         {"src/a/A.cpp": 'void f() { ServerConfiguration::GetValue(QStringLiteral("Logging"), '
                         'QStringLiteral("LogLevel"), level, 1u); }\n'},
         [("Logging", "logFilename")],
         ["configuration key [Logging] LogLevel is read at src/a/A.cpp:1 but has no row",
          "configuration key [Logging] logFilename has a row, but the code no longer reads it"]),
        ("sections are told apart by case",
         {"src/a/A.cpp": 'void f() { ServerConfiguration::GetValue(QStringLiteral("LOG"), '
                         'QStringLiteral("LogRDPSettings"), v, 0); }\n'},
         [("Log", "LogRDPSettings")],
         ["[LOG] LogRDPSettings is read", "[Log] LogRDPSettings has a row"]),
        ("a key the scan cannot name, outside a forwarding function's file",
         {"src/a/A.cpp": 'void f(const QString& name) { ServerConfiguration::GetValue(QStringLiteral("Debug"), '
                         'name, v, 0); }\n'},
         [],
         ["src/a/A.cpp:1: ServerConfiguration::GetValue(QStringLiteral(\"Debug\"), name, v, 0) reads a "
          "configuration key the scan cannot name"]),
        ("a function of a reader's file that passes its own key on is a reader to be listed",
         {"src/gateway/websocket/ServerWebSocket.cpp":
              'QString ServerWebSocket::GetRegistrySetting(const char* section, const char* key, const char* d)\n'
              '{ QString v; ServerConfiguration::GetValue(QLatin1String(section), QLatin1String(key), v,\n'
              '      QLatin1String(d)); return v; }\n'
              'namespace { QString tlsSetting(const char* key) { if (key) {\n'
              '  return GetRegistrySetting("Communication", key, ""); } return {}; } }\n'
              'void f() { tlsSetting("TlsCiphers"); }\n'},
         [],
         ["src/gateway/websocket/ServerWebSocket.cpp:5: tlsSetting passes a section or key of its own on to "
          "GetRegistrySetting"]),
        ("a key passed on inside a listed reader, from a lambda or not",
         {"src/gateway/session/RdpApiUserInput.cpp":
              'unsigned long readServerSideSwitch(OnceSetting<unsigned long>& setting, const char* key)\n'
              '{ return setting.get([key] { return GetRegistryDwordSetting(QStringLiteral("SERVER Side"),\n'
              '      QLatin1String(key), 0); }); }\n'
              'void g() { readServerSideSwitch(s, "LogUnicode"); }\n',
          "src/settings/SetupSecrets.cpp":
              'void h() { auto text = [](const char* key, QByteArray& member) { member = configuredText(key); };\n'
              '  text(kDeviceId, s.deviceId); }\n',
          "src/settings/K.h": 'inline const char kDeviceId[] = "DeviceId";\n'},
         [("SERVER Side", "LogUnicode"), ("Setup Secrets", "DeviceId")],
         []),
        ("member functions of the same name are no reads",
         {"src/display/surface/SessionDebugFlags.cpp": 'void f(File& file) { file.read(buf, 3); '
                                                        'x = read(SettingLocation::Server, kFpsKey, 0); }\n',
          "src/display/surface/K.h": 'static constexpr const wchar_t* kFpsKey = L"FlowControlMaxFps";\n',
          "src/shell/CommandLine.cpp": 'QString sectionName(SettingLocation::Section s) { switch (s) {\n'
                                       ' case SettingLocation::Server: return QStringLiteral("Server"); } }\n'},
         [("Server", "FlowControlMaxFps")],
         []),
    ]
    failures = 0
    for name, files, rows, expected in cases:
        root = tempfile.mkdtemp(prefix="config-keys-")
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        readme = os.path.join(root, "README.md")
        with open(readme, "w") as f:
            f.write("# X\n\n## Configuration\n\n| Section | Key | Type | Default | What it does |\n|---|---|---|---|---|\n")
            for section, key in rows:
                f.write("| `%s` | `%s` | integer | 0 | something |\n" % (section, key))
            f.write("\n## Next\n\n| Section | Key |\n|---|---|\n| `Not` | `This` |\n")
        _, problems = check(root, readme)
        text = "\n".join(problems)
        ok = all(e in text for e in expected) and len(problems) == len(expected)
        if not ok:
            failures += 1
            print("self-test FAILED: %s\n  expected: %s\n  got: %s" % (name, expected, problems))
    print("self-test: %d of %d cases passed" % (len(cases) - failures, len(cases)))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", help="the source tree (holds src/ and README.md)")
    parser.add_argument("--readme", help="the README to check (default: <root>/README.md)")
    parser.add_argument("--list", action="store_true", help="print every read found")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.root:
        parser.error("--root is required")
    readme = args.readme or os.path.join(args.root, "README.md")
    reads, problems = check(args.root, readme)
    if args.list:
        for r in sorted(reads, key=lambda r: (r.section, r.key)):
            print("[%s] %s\t%s\t%s" % (r.section, r.key, r.where, r.default))
    for p in problems:
        print(p)
    if problems:
        print("%d problem(s); the Configuration table of README.md lists every key the code reads, "
              "and only those" % len(problems))
        return 1
    print("%d configuration keys read, each with its row in README.md" %
          len({(r.section, r.key) for r in reads}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
