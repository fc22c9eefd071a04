#!/usr/bin/env python3
"""The layering check of the source tree.

Reads the build's target manifest (written by cmake/PortavoManifest.cmake)
and the sources, and fails on:
  * an include, in src/, of a layer that comes later than the including
    file's own (the layers are the folders of src/, in the order given);
    agent/ may include no folder of src/ at all;
  * an include, in any target, of a header that belongs to a library the
    target neither is nor links (directly or through what it links);
  * a dynamic_cast (or std::dynamic_pointer_cast) in src/ to an interface
    type: a class with a pure virtual function, or a class declared in a
    contract header;
  * a class in src/ that derives from a null object (a class named
    Unconnected...): the null objects stand where a layer is absent, and
    a production class that inherits one answers its contract with
    nothing wherever it forgets an override;
  * a forward declaration (class X; or struct X;) in a layer of src/ of a
    type that only a later layer defines: a lower layer that names a
    higher layer's type depends on it without an include. The names the
    lower layers still declare are listed in UPWARD_NAMES, layer by layer;
    the list may only shrink.

A header belongs to the library that lists it among its sources (contract
headers are listed by their header-only targets), else to the libraries
that compile the source file of the same name beside it, else to the
libraries whose source folder is the deepest one holding it; outside src/
a folder that also holds programs (a test folder with its helper libraries)
keeps its other headers as shared helpers of no library. A target may
always include the headers of the source files it compiles itself. The
rule is by folder and link, so folders and targets added later are covered
without a list of files here.

Run with --self-test to check the checker on small made-up trees.
"""

import argparse
import os
import re
import sys
import tempfile

LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".c")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
CAST_RE = re.compile(r'\bdynamic_cast\s*<\s*(?:const\s+)?([A-Za-z_][\w:]*)\s*(?:const\s*)?[*&]'
                     r'|\bdynamic_pointer_cast\s*<\s*(?:const\s+)?([A-Za-z_][\w:]*)\s*>')
CLASS_RE = re.compile(r'\b(class|struct)\s+([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{()]*)?\{')
BASES_RE = re.compile(r'\b(?:class|struct)\s+([A-Za-z_]\w*)\s*(?:final\s*)?:([^;{()]*)\{')
NULL_BASE_RE = re.compile(r'\b(Unconnected\w*)\b')
FORWARD_RE = re.compile(r'^[ \t]*(?:class|struct)\s+([A-Za-z_]\w*)\s*;', re.M)
PURE_RE = re.compile(r'\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?=\s*0\s*;')

# The types of later layers that a layer still declares, by layer. A name
# here is a known debt, not a licence: take it out when the declaration
# goes, and add none.
UPWARD_NAMES = {
    "runtime": {"rdpSettings"},
    "gateway": {"RemoteImage"},
    "rdp": {"rdpChannels"},
    "settings": {"CHANNEL_ENTRY_POINTS_EX", "DEVICE_SERVICE_ENTRY_POINTS", "RDPC_RDPSND_DEVICE_ENTRY_POINTS"},
    "session": {"IRdpGdi", "rdpRail"},
    "graphics": {"RemoteBrushBitmap", "RemoteBrush_t"},
}


class Target:
    def __init__(self, name, kind, source_dir, fields):
        self.name = name
        self.kind = kind
        self.source_dir = os.path.normpath(source_dir)
        self.sources = [self._absolute(s) for s in split(fields.get("SOURCES", ""))]
        self.include_dirs = [os.path.normpath(d) for d in split(fields.get("INCLUDE_DIRECTORIES", ""))]
        self.interface_include_dirs = [os.path.normpath(d)
                                       for d in split(fields.get("INTERFACE_INCLUDE_DIRECTORIES", ""))]
        self.links = [link_name(v) for v in split(fields.get("LINK_LIBRARIES", ""))]
        self.interface_links = [link_name(v) for v in split(fields.get("INTERFACE_LINK_LIBRARIES", ""))]

    def _absolute(self, path):
        path = strip_genex(path)
        if not os.path.isabs(path):
            path = os.path.join(self.source_dir, path)
        return os.path.normpath(path)

    @property
    def is_library(self):
        return self.kind in LIBRARY_TYPES


def strip_genex(value):
    # $<LINK_ONLY:x>, $<BUILD_INTERFACE:x> and the like keep their value.
    while True:
        m = re.search(r'\$<[A-Z_]+:([^<>]*)>', value)
        if not m:
            return value
        value = value[:m.start()] + m.group(1) + value[m.end():]


def split(value):
    return [v for v in (strip_genex(value).split(";") if value else []) if v]


def link_name(value):
    return strip_genex(value).strip()


def read_manifest(path):
    targets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 3:
                continue
            fields = {}
            for part in parts[3:]:
                key, _, value = part.partition("=")
                fields[key] = value
            targets[parts[0]] = Target(parts[0], parts[1], parts[2], fields)
    return targets


def strip_comments(text):
    # Comments and string literals become blanks of the same length, so
    # positions and lines stay where they were.
    def blank(m):
        s = m.group(0)
        if s.startswith("/"):
            return re.sub(r'[^\n]', ' ', s)
        return s[0] + re.sub(r'[^\n]', ' ', s[1:-1]) + s[-1]
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', blank, text, flags=re.S)


def companions(header):
    """The source files a header declares, by name: X.cpp beside X.h."""
    stem = os.path.splitext(header)[0]
    return [stem + suffix for suffix in (".cpp", ".cc", ".cxx", ".c")]


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


class Checker:
    def __init__(self, root, layers, targets, upward_names=None):
        self.root = os.path.normpath(root)
        self.upward_names = UPWARD_NAMES if upward_names is None else upward_names
        self.src = os.path.join(self.root, "src")
        self.layers = layers
        self.targets = targets
        self.problems = []
        self.closure_cache = {}
        self.listed = {}  # header -> targets listing it
        for t in targets.values():
            for s in t.sources:
                self.listed.setdefault(s, []).append(t)
        self.texts = {}

    def text(self, path):
        if path not in self.texts:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    self.texts[path] = f.read()
            except OSError:
                self.texts[path] = None
        return self.texts[path]

    def problem(self, path, line, message):
        self.problems.append("%s:%d: %s" % (os.path.relpath(path, self.root), line, message))

    # ---- links

    def closure(self, name):
        if name in self.closure_cache:
            return self.closure_cache[name]
        seen = set()
        stack = [name]
        while stack:
            n = stack.pop()
            if n in seen or n not in self.targets:
                continue
            seen.add(n)
            t = self.targets[n]
            stack.extend(t.links)
            stack.extend(t.interface_links)
        self.closure_cache[name] = seen
        return seen

    def owners(self, header):
        """The libraries a header belongs to; empty when none does."""
        listing = [t for t in self.listed.get(header, []) if t.is_library]
        if listing:
            return listing
        for source in companions(header):
            compiling = [t for t in self.listed.get(source, []) if t.is_library]
            if compiling:
                return compiling
        best = None
        candidates = []
        for t in self.targets.values():
            if not t.is_library:
                continue
            # A contract target owns only the headers it lists.
            if t.kind == "INTERFACE_LIBRARY" and t.sources:
                continue
            d = t.source_dir
            if header.startswith(d + os.sep):
                if best is None or len(d) > len(best):
                    best = d
                    candidates = [t]
                elif len(d) == len(best):
                    candidates.append(t)
        # Headers beside a program only, or outside every library's folder,
        # belong to no library; so do the helpers of a folder outside src/
        # where programs and libraries live side by side.
        if best is not None:
            in_src = header.startswith(self.src + os.sep)
            for t in self.targets.values():
                if t.is_library or not header.startswith(t.source_dir + os.sep):
                    continue
                if len(t.source_dir) > len(best) or (not in_src and len(t.source_dir) == len(best)):
                    return []
        return candidates

    def resolve(self, include, including, target):
        dirs = [os.path.dirname(including)]
        dirs += target.include_dirs + target.interface_include_dirs
        for n in self.closure(target.name):
            dirs += self.targets[n].interface_include_dirs
        for d in dirs:
            path = os.path.normpath(os.path.join(d, include))
            if path.startswith(self.root + os.sep) and os.path.isfile(path):
                return path
        return None

    def files_of(self, target):
        files = set(p for p in target.sources if p.endswith(SOURCE_SUFFIXES) and os.path.isfile(p))
        # The headers of the target's own folders that it owns.
        if target.is_library and not (target.kind == "INTERFACE_LIBRARY" and target.sources):
            for dirpath, dirnames, filenames in os.walk(target.source_dir):
                for f in filenames:
                    p = os.path.join(dirpath, f)
                    if f.endswith((".h", ".hpp")) and target in self.owners(p):
                        files.add(p)
        return files

    def check_links(self):
        for target in self.targets.values():
            if not target.source_dir.startswith(self.root + os.sep) and target.source_dir != self.root:
                continue
            allowed = self.closure(target.name)
            for path in sorted(self.files_of(target)):
                text = self.text(path)
                if text is None:
                    continue
                for m in INCLUDE_RE.finditer(text):
                    header = self.resolve(m.group(1), path, target)
                    if not header:
                        continue
                    if header in target.sources or any(c in target.sources for c in companions(header)):
                        continue
                    owners = self.owners(header)
                    if not owners or any(o.name in allowed for o in owners):
                        continue
                    self.problem(path, line_of(text, m.start()),
                                 '"%s" belongs to %s, which %s does not link'
                                 % (m.group(1), " or ".join(sorted(o.name for o in owners)), target.name))

    # ---- layer order

    def layer_of(self, path):
        rel = os.path.relpath(path, self.root).split(os.sep)
        if rel[0] == "src" and len(rel) > 2 and rel[1] in self.layers:
            return rel[1]
        if rel[0] == "agent":
            return "agent"
        return None

    def check_order(self):
        roots = [self.src, os.path.join(self.root, "agent")]
        for base in roots:
            for dirpath, dirnames, filenames in os.walk(base):
                for f in filenames:
                    if not f.endswith(SOURCE_SUFFIXES):
                        continue
                    path = os.path.join(dirpath, f)
                    own = self.layer_of(path)
                    if own is None:
                        continue
                    text = self.text(path)
                    for m in INCLUDE_RE.finditer(text or ""):
                        first = m.group(1).split("/")[0]
                        if first not in self.layers:
                            continue
                        if own == "agent":
                            self.problem(path, line_of(text, m.start()),
                                         '"%s": the agent includes nothing of the server' % m.group(1))
                        elif self.layers.index(first) > self.layers.index(own):
                            self.problem(path, line_of(text, m.start()),
                                         '"%s": layer %s includes the later layer %s' % (m.group(1), own, first))

    # ---- role casts

    def interface_types(self):
        names = set()
        contract_headers = set()
        for t in self.targets.values():
            if t.kind == "INTERFACE_LIBRARY":
                contract_headers.update(p for p in t.sources if p.endswith((".h", ".hpp")))
        for dirpath, dirnames, filenames in os.walk(self.src):
            for f in filenames:
                if not f.endswith((".h", ".hpp", ".cpp")):
                    continue
                path = os.path.join(dirpath, f)
                code = strip_comments(self.text(path) or "")
                names.update(abstract_classes(code, path in contract_headers))
        return names

    def check_casts(self):
        interfaces = self.interface_types()
        for dirpath, dirnames, filenames in os.walk(self.src):
            for f in filenames:
                if not f.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, f)
                code = strip_comments(self.text(path) or "")
                for m in CAST_RE.finditer(code):
                    name = (m.group(1) or m.group(2)).split("::")[-1]
                    if name in interfaces:
                        self.problem(path, line_of(code, m.start()),
                                     "dynamic_cast to the interface %s: hand the role in, or ask an accessor" % name)

    # ---- null objects as bases

    def check_null_bases(self):
        for dirpath, dirnames, filenames in os.walk(self.src):
            for f in filenames:
                if not f.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, f)
                code = strip_comments(self.text(path) or "")
                for m in BASES_RE.finditer(code):
                    base = NULL_BASE_RE.search(m.group(2))
                    if base:
                        self.problem(path, line_of(code, m.start()),
                                     "%s derives from the null object %s: implement the contract itself"
                                     % (m.group(1), base.group(1)))

    # ---- names of later layers

    def layer_files(self):
        for layer in self.layers:
            for dirpath, dirnames, filenames in os.walk(os.path.join(self.src, layer)):
                for f in sorted(filenames):
                    if f.endswith(SOURCE_SUFFIXES):
                        yield layer, os.path.join(dirpath, f)

    def check_forward_declarations(self):
        defined = {}  # name -> layers that define it
        declared = []
        for layer, path in self.layer_files():
            code = strip_comments(self.text(path) or "")
            for m in CLASS_RE.finditer(code):
                defined.setdefault(m.group(2), set()).add(layer)
            for m in FORWARD_RE.finditer(code):
                declared.append((layer, path, line_of(code, m.start()), m.group(1)))
        for layer, path, line, name in declared:
            where = defined.get(name, set())
            own = self.layers.index(layer)
            if not where or any(self.layers.index(l) <= own for l in where):
                continue
            if name in self.upward_names.get(layer, ()):
                continue
            later = sorted(where, key=self.layers.index)
            self.problem(path, line, "layer %s declares %s, a type of the later layer %s: hand it a contract of "
                         "its own layer instead" % (layer, name, " and ".join(later)))

    def run(self):
        self.check_forward_declarations()
        self.check_order()
        self.check_links()
        self.check_casts()
        self.check_null_bases()
        return self.problems


def abstract_classes(code, every_class):
    """Names of the classes in the code that declare a pure virtual function
    (all of them when every_class is set)."""
    spans = []
    for m in CLASS_RE.finditer(code):
        start = m.end() - 1
        depth = 0
        end = len(code)
        for i in range(start, len(code)):
            c = code[i]
            if c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
                if depth == 0:
                    end = i
                    break
        spans.append((m.group(2), start, end))
    names = set()
    for name, start, end in spans:
        if every_class:
            names.add(name)
            continue
        body = code[start:end]
        # The bodies of nested classes are theirs, not this one's.
        for other, s, e in spans:
            if start < s and e <= end:
                body = body[:s - start] + " " * (e - s) + body[e - start:]
        if PURE_RE.search(body):
            names.add(name)
    return names


# ---- self test


def layer_list(value):
    """The layers of a ';'-separated list; CTest may hand the list on with
    its separators escaped ("a\\;b")."""
    return [l for l in re.split(r"[\\;]+", value) if l]


def missing_layers(root, layers):
    """A layer name that is no folder of src/ would leave its files
    unchecked."""
    return ["layer %s is not a folder of src/" % l for l in layers if not os.path.isdir(os.path.join(root, "src", l))]


def self_test(scratch):
    """Small made-up trees: each rule must catch its fault, and a clean
    tree must pass."""
    failures = []

    def tree(files, targets):
        root = tempfile.mkdtemp(dir=scratch)
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        lines = []
        for name, kind, folder, sources, links in targets:
            lines.append("\t".join([name, kind, os.path.join(root, folder),
                                    "SOURCES=" + ";".join(sources),
                                    "INCLUDE_DIRECTORIES=" + os.path.join(root, "src"),
                                    "INTERFACE_INCLUDE_DIRECTORIES=" + os.path.join(root, "src"),
                                    "LINK_LIBRARIES=" + ";".join(links),
                                    "INTERFACE_LINK_LIBRARIES=" + ";".join(links)]))
        manifest = os.path.join(root, "targets.txt")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        return Checker(root, ["low", "high"], read_manifest(manifest), {"low": {"Listed"}}).run()

    base_files = {
        "src/low/Contract.h": "class Role { public: virtual void act() = 0; };\n",
        "src/low/Low.h": "struct Record { int x; };\n",
        "src/low/Low.cpp": '#include "low/Low.h"\n#include "low/Contract.h"\n',
        "src/high/High.cpp": '#include "low/Contract.h"\n#include "high/High.h"\n',
        "src/high/High.h": "struct Impl { };\n",
    }
    base_targets = [
        ("low_contract", "INTERFACE_LIBRARY", "src/low", ["Contract.h"], []),
        ("low", "STATIC_LIBRARY", "src/low", ["Low.cpp"], ["low_contract"]),
        ("high", "STATIC_LIBRARY", "src/high", ["High.cpp"], ["low_contract"]),
    ]

    def expect(label, files, targets, fragment):
        problems = tree(files, targets)
        if fragment is None and problems:
            failures.append("%s: expected no problem, got %s" % (label, problems))
        elif fragment is not None and not any(fragment in p for p in problems):
            failures.append("%s: expected a problem with %r, got %s" % (label, fragment, problems))

    expect("clean tree", base_files, base_targets, None)
    for given in ("low;high", "low\\;high", ";low;;high;"):
        if layer_list(given) != ["low", "high"]:
            failures.append("layer list %r: got %s" % (given, layer_list(given)))
    named = tempfile.mkdtemp(dir=scratch)
    os.makedirs(os.path.join(named, "src", "low"))
    if missing_layers(named, ["low", "high"]) != ["layer high is not a folder of src/"]:
        failures.append("a layer without a folder: got %s" % missing_layers(named, ["low", "high"]))
    later = dict(base_files)
    later["src/low/Low.cpp"] += '#include "high/High.h"\n'
    expect("later layer", later, base_targets, "includes the later layer high")
    unlinked = dict(base_files)
    unlinked["src/high/High.cpp"] += '#include "low/Low.h"\n'
    expect("unlinked library", unlinked, base_targets, "belongs to low, which high does not link")
    cast = dict(base_files)
    cast["src/high/High.cpp"] += "void f(Record* r) { auto* role = dynamic_cast<Role*>(r); }\n"
    expect("role cast", cast, base_targets, "dynamic_cast to the interface Role")
    shared = dict(base_files)
    shared["src/high/High.cpp"] += "void g(Impl* i) { auto p = std::dynamic_pointer_cast<Role>(i); }\n"
    expect("pointer role cast", shared, base_targets, "dynamic_cast to the interface Role")
    record = dict(base_files)
    record["src/low/Low.h"] += "struct Base { virtual ~Base(); };\nstruct Derived : Base { };\n"
    record["src/low/Low.cpp"] += "void h(Base* b) { auto* d = dynamic_cast<Derived*>(b); }\n"
    expect("record cast", record, base_targets, None)
    commented = dict(base_files)
    commented["src/high/High.cpp"] += '// dynamic_cast<Role*>(r) is what we avoid\n// #include "low/Low.h"\n'
    expect("comments", commented, base_targets, None)
    # A second library in a folder owns the header of its own source file.
    pair_files = dict(base_files)
    pair_files["src/low/Extra.h"] = '#include "low/Contract.h"\n'
    pair_files["src/low/Extra.cpp"] = '#include "low/Extra.h"\n'
    pair_targets = base_targets + [("low_extra", "STATIC_LIBRARY", "src/low", ["Extra.cpp"], ["low_contract"])]
    expect("header of a second library", pair_files, pair_targets, None)
    pair_unlinked = dict(pair_files)
    pair_unlinked["src/high/High.cpp"] += '#include "low/Extra.h"\n'
    expect("header of an unlinked second library", pair_unlinked, pair_targets,
           "belongs to low_extra, which high does not link")
    # A test folder with a helper library and programs: its header-only
    # helpers are free, the library's own header is not, and a program that
    # compiles the library's source itself may include its header.
    test_files = dict(base_files)
    test_files["tests/t/Helper.h"] = "struct Helper { };\n"
    test_files["tests/t/Support.h"] = "struct Support { };\n"
    test_files["tests/t/Support.cpp"] = '#include "Support.h"\n'
    test_files["tests/t/UseTest.cpp"] = '#include "Helper.h"\n'
    test_files["tests/t/SupportTest.cpp"] = '#include "Support.h"\n'
    test_targets = base_targets + [
        ("t_support", "STATIC_LIBRARY", "tests/t", ["Support.cpp"], []),
        ("t_use", "EXECUTABLE", "tests/t", ["UseTest.cpp"], []),
        ("t_own", "EXECUTABLE", "tests/t", ["SupportTest.cpp", "Support.cpp"], []),
    ]
    expect("test folder helpers", test_files, test_targets, None)
    test_unlinked = dict(test_files)
    test_unlinked["tests/t/UseTest.cpp"] += '#include "Support.h"\n'
    expect("test support unlinked", test_unlinked, test_targets, "belongs to t_support, which t_use does not link")
    null_files = dict(base_files)
    null_files["src/low/Contract.h"] += "class UnconnectedRole final : public Role { public: void act() override {} };\n"
    expect("null object", null_files, base_targets, None)
    null_derived = dict(null_files)
    null_derived["src/high/High.h"] += "class Partial : public UnconnectedRole { };\n"
    expect("derived from a null object", null_derived, base_targets,
           "Partial derives from the null object UnconnectedRole")
    null_test = dict(null_files)
    null_test["tests/t/Double.h"] = "struct Double : UnconnectedRole { };\n"
    expect("null object in a test", null_test, base_targets, None)
    # A lower layer that names a higher layer's type: caught unless listed,
    # or unless its own layer defines a type of that name.
    upward = dict(base_files)
    upward["src/low/Low.h"] += "class Impl;\nstruct Record2;\n"
    expect("upward name", upward, base_targets, "layer low declares Impl, a type of the later layer high")
    listed = dict(base_files)
    listed["src/high/High.h"] += "class Listed { };\n"
    listed["src/low/Low.h"] += "class Listed;\n"
    expect("listed upward name", listed, base_targets, None)
    own = dict(base_files)
    own["src/low/Low.h"] += "class Impl;\nclass Impl { };\n"
    own["src/high/High.cpp"] += "class Role;\nfriend class Impl;\n"
    expect("own or earlier layer's name", own, base_targets, None)
    commented_name = dict(base_files)
    commented_name["src/low/Low.h"] += "// class Impl;\n"
    expect("upward name in a comment", commented_name, base_targets, None)
    agent = dict(base_files)
    agent["agent/Agent.cpp"] = '#include "low/Low.h"\n'
    expect("agent apart", agent, base_targets, "the agent includes nothing of the server")

    for f in failures:
        print("self-test:", f)
    if not failures:
        print("self-test: every rule catches its fault")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--manifest")
    parser.add_argument("--layers", help="the layers of src/, first to last, separated by ';'")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        # The made-up trees live in one scratch folder, removed at the end.
        with tempfile.TemporaryDirectory(prefix="layers-") as scratch:
            return self_test(scratch)
    layers = layer_list(args.layers)
    checker = Checker(args.root, layers, read_manifest(args.manifest))
    problems = checker.run() + missing_layers(args.root, layers)
    for p in problems:
        print(p)
    print("layering: %d problem(s) in %d targets" % (len(problems), len(checker.targets)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
