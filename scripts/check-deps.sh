#!/usr/bin/env bash
# Checks the module graph: every "Module/..." include of a module's sources, headers and tests must name a module it
# declares in its CMakeLists.txt itself (a module reached only through another module's PUBLIC dependencies is not
# enough), every Qt include must name a Qt library it can reach through what it declares, and no include or
# declaration may break the layering below. It also finds circles among modules (what they declare and what their own
# files include), circles among files (a header and its sources count as one unit), and includes that run up the
# layers (a file including a module whose layer, from the declared graph, is its own module's or higher); the circles
# and includes of that kind the tree still has are listed below as known, and any other one fails, as does a known one
# that is gone (the list only shrinks). Prints one line per violation, "file:line: ...", and exits 1 when there is any.
#
#   scripts/check-deps.sh [--root DIR] [--list]
#
# --root checks another tree (the self-test uses a scratch tree); --list also prints the known circles and includes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exec python3 - "$root" "$@" <<'PY'
import glob, os, re, sys

root = sys.argv[1]
args = sys.argv[2:]
own_root = root
while args:
    a = args.pop(0)
    if a == "--root" and args:
        root = os.path.abspath(args.pop(0))
    elif a == "--list":
        pass  # read below
    elif a == "--direct":
        pass  # what this used to report is a rule now
    else:
        sys.exit("check-deps: unknown argument " + a)

# Folders never scanned (build trees and installed packages); folders that belong to no module's code.
SKIP_WALK = {".git", "node_modules", "build", ".cache"}
OWN_SKIP = {"mains", "resources", "fixtures", "node_modules"}

# Qt and QCoro libraries: the include folder each one provides, and the Qt libraries that its own interface exposes.
QT_FOLDERS = {
    "QtCore": "Qt6::Core", "QtGui": "Qt6::Gui", "QtWidgets": "Qt6::Widgets", "QtNetwork": "Qt6::Network",
    "QtDBus": "Qt6::DBus", "QtSvg": "Qt6::Svg", "QtSvgWidgets": "Qt6::SvgWidgets", "QtTest": "Qt6::Test",
    "QtWebSockets": "Qt6::WebSockets", "QtWebEngineCore": "Qt6::WebEngineCore", "QtPdf": "Qt6::Pdf",
    "QtWebEngineWidgets": "Qt6::WebEngineWidgets", "QtWebChannel": "Qt6::WebChannel",
}
QT_PUBLIC = {
    "Qt6::Gui": ["Qt6::Core"], "Qt6::Widgets": ["Qt6::Gui"], "Qt6::Network": ["Qt6::Core"],
    "Qt6::DBus": ["Qt6::Core"], "Qt6::Svg": ["Qt6::Gui"], "Qt6::SvgWidgets": ["Qt6::Svg", "Qt6::Widgets"],
    "Qt6::Test": ["Qt6::Core"], "Qt6::WebSockets": ["Qt6::Network"], "Qt6::WebEngineCore": ["Qt6::Gui", "Qt6::Network"],
    "Qt6::Pdf": ["Qt6::Gui"], "Qt6::WebEngineWidgets": ["Qt6::WebEngineCore", "Qt6::Widgets"],
    "Qt6::WebChannel": ["Qt6::Core"], "QCoro6::Core": ["Qt6::Core"], "QCoro6::Network": ["QCoro6::Core", "Qt6::Network"],
    "QCoro6::WebSockets": ["QCoro6::Network", "Qt6::WebSockets"], "GTest::gtest": [], "GTest::gmock": ["GTest::gtest"],
}

# Layering. Lower layers never include higher ones; some modules may reach only a fixed set of modules.
LAYER_ORDER = [["DrevanWire"], ["DrevanKit", "ChatModel"], ["AppCore"], ["Transcript"]]
ONLY = {
    "TolverDiffs": {"Platform"},
    "KorrinKit": {"Platform"},
    "TolverDiffsHighlight": {"TolverDiffs", "Platform"},
}
# The window frame sits below the features: the main windows and their shell, the tab strip with the tab model, and
# the workspace with the registry that features fill. Its sources and headers include, and its CMakeLists.txt
# declares, no feature: only library modules (outside App/), the other frame modules and the app's shared layers below
# every feature: the services handed down, the look, the HTTP path and the service client, and the accounts and
# sessions without widgets. A feature plugs into the frame (registry, hooks, per-window attachments) instead. Its
# tests may declare a feature in their DEPS to check the frame with a feature filling its hooks.
FRAME = {"AppShell", "Tabs", "Workspace"}
FRAME_MAY_USE = {"Services", "Look", "Networking", "API", "SignIn"}
# The home feed is one window's content, not the hub of the features: no module depends on it but the compositions
# that build the whole app (the program's and the UI test driver's). The pages of the other features reach the
# window through the roles the feed offers in the workspace (App/Workspace/WindowRoles.h). Tests may declare it.
FEED = "HomeFeed"
FEED_USERS = {"Composition", "UITestDriver"}
# Modules of the app that stay free of Qt Widgets: they neither include it nor link it through their dependencies.
WIDGET_FREE = {"Markdown", "TerminalCore", "SignIn", "Conversation"}
# Modules whose own code does not include Qt Network (their tests may).
NO_NETWORK = {"Platform", "SignIn", "VoiceMode"}

# Circles among files and includes that run up the layers that the tree still has, to be taken down; any other one
# fails, and so does an entry here that no longer occurs (drop it with the change that takes it down).
KNOWN_FILE_CIRCLES = set()
KNOWN_RUNNING_UP = set()

# Qt headers named by class only (<QWidget>) are looked up in the installed Qt include folder.
QT_INCLUDE = next(iter(sorted(glob.glob("/usr/include/*/qt6")) + ["/usr/include/qt6"]))
_qt_class_folder = {}


def qt_folder_of(header):
    """The Qt include folder ("QtWidgets", ...) of "QtWidgets/QLabel" or of a bare class header "QLabel"."""
    if "/" in header:
        return header.split("/", 1)[0]
    if header not in _qt_class_folder:
        found = None
        for folder in sorted(QT_FOLDERS, key=lambda f: (f != "QtCore", f != "QtGui", f)):
            if os.path.isfile(os.path.join(QT_INCLUDE, folder, header)):
                found = folder
                break
        _qt_class_folder[header] = found
    return _qt_class_folder[header]


module_call = re.compile(r"\borvek_module\s*\(([^)]*)\)", re.S)
tests_call = re.compile(r"\borvek_module_tests\s*\(([^)]*)\)", re.S)
include_re = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


set_call = re.compile(r"\bset\s*\(\s*(\w+)\s+([^)]*)\)", re.S)


def words(text, variables=None):
    text = re.sub(r"#[^\n]*", "", text)
    out = []
    for w in text.split():
        m = re.fullmatch(r"\$\{(\w+)\}", w)
        if m and variables and m.group(1) in variables:
            out += variables[m.group(1)]
        elif not w.startswith("${"):
            out.append(w)
    return out


def parse_lists(ws, keys, default=None):
    out = {k: [] for k in keys}
    cur = default
    for w in ws:
        if w in keys:
            cur = w
        elif w in ("NO_PCH", "GUI", "DESKTOP", "LOADABLE"):  # options end a list
            cur = None
        elif cur:
            out[cur].append(w)
    return out


modules = {}  # name -> {name, folder, public, private, tests (the test DEPS, None without tests)}
for dirpath, dirnames, filenames in os.walk(root):
    top_level = os.path.samefile(dirpath, root)
    dirnames[:] = sorted(d for d in dirnames if d not in SKIP_WALK and not (top_level and d.startswith("build")))
    if "CMakeLists.txt" not in filenames:
        continue
    with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    m = module_call.search(text)
    if not m:
        continue
    ws = words(m.group(1))
    lists = parse_lists(ws[1:], ("PUBLIC", "PRIVATE", "PCH"), "PRIVATE")  # unmarked ones are PRIVATE
    folder = os.path.relpath(dirpath, root).replace(os.sep, "/")
    entry = {"name": ws[0], "folder": folder, "public": lists["PUBLIC"], "private": lists["PRIVATE"],
             "tests": None}
    variables = {v.group(1): words(v.group(2)) for v in set_call.finditer(text)}
    t = tests_call.search(text)
    if t:
        tws = words(t.group(1), variables)
        entry["tests"] = parse_lists(tws[1:], ("DEPS", "PCH", "SHARDS"))["DEPS"]
    modules[ws[0]] = entry

# Programs that link modules without being one: the benchmarks and the fuzz targets.
programs = []  # (source path, deps)
for path in sorted(glob.glob(os.path.join(root, "bench", "*.cmake"))):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    for m in re.finditer(r"\borvek_bench\s*\(([^)]*)\)", text, re.S):
        lists = parse_lists(m.group(1).split()[1:], ("SOURCES", "DEPS"))
        for src in lists["SOURCES"]:
            src = src.replace("${CMAKE_CURRENT_LIST_DIR}", os.path.join(root, "bench"))
            programs.append((src, lists["DEPS"]))
fuzz_list = os.path.join(root, "fuzz", "CMakeLists.txt")
if os.path.isfile(fuzz_list):
    with open(fuzz_list, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    for m in re.finditer(r"^\s*orvek_fuzz\s*\(([^)]*)\)", text, re.S | re.M):
        ws = m.group(1).split()
        if ws[0] == "name":
            continue
        programs.append((os.path.join(root, "fuzz", ws[0] + "Fuzz.cpp"),
                         parse_lists(ws[1:], ("DEPS", "FILES"))["DEPS"]))

by_folder = {e["folder"]: n for n, e in modules.items()}
folders_longest_first = sorted(by_folder, key=len, reverse=True)


def module_of_path(path):
    """The module whose folder holds the repository path (longest folder first), or None."""
    for folder in folders_longest_first:
        if path.startswith(folder + "/"):
            return by_folder[folder]
    return None


def public_closure(names):
    seen = set()
    stack = list(names)
    while stack:
        n = stack.pop()
        if n in seen:
            continue
        seen.add(n)
        if n in modules:
            stack.extend(modules[n]["public"])
        else:
            stack.extend(QT_PUBLIC.get(n, []))
    return seen


def reachable_for(name, tests):
    e = modules[name]
    names = [name] + e["public"] + e["private"]
    if tests:
        # A test program sees what its module's own sources see, plus its declared test dependencies and the test
        # support library.
        names += (e["tests"] or []) + ["TestSupport", "GTest::gmock"]
    return public_closure(names)


def declared_direct(name, tests):
    e = modules[name]
    base = {name} | set(e["public"]) | set(e["private"])
    if tests:
        base |= set(e["tests"] or []) | {"TestSupport"}
    return base


def layer_of(name):
    for i, group in enumerate(LAYER_ORDER):
        if name in group:
            return i
    return None


def in_app(name):
    return modules[name]["folder"].startswith("App/")


def is_feature_for_frame(name):
    """Whether the frame must not depend on the module: one of the app's that is neither frame nor a shared layer."""
    return name in modules and in_app(name) and name not in FRAME and name not in FRAME_MAY_USE


def may_use_widgets(name):
    # Only the app's modules and the platform's widgets part use Qt Widgets, and of the app's modules not the engines
    # that are kept free of them.
    return (in_app(name) or name == "PlatformWidgets") and name not in WIDGET_FREE


errors = []


def declaration_line(folder, word):
    """The line of the module's CMakeLists.txt that names `word` (1 when none does)."""
    with open(os.path.join(root, folder, "CMakeLists.txt"), encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            if word in re.findall(r"[A-Za-z0-9_:.]+", re.sub(r"#[^\n]*", "", line)):
                return lineno
    return 1


# A widget-free module links nothing that brings Qt Widgets along.
for name in sorted(WIDGET_FREE & set(modules)):
    e = modules[name]
    for dep in e["public"] + e["private"]:
        if dep == "Qt6::Widgets" or "Qt6::Widgets" in public_closure([dep]):
            line = declaration_line(e["folder"], dep)
            errors.append(f"{e['folder']}/CMakeLists.txt:{line}: module {name} must not link Qt Widgets, which {dep} "
                          "brings")


# The frame declares no feature (its tests' DEPS may).
for name in sorted(FRAME & set(modules)):
    e = modules[name]
    for dep in e["public"] + e["private"]:
        if is_feature_for_frame(dep):
            line = declaration_line(e["folder"], dep)
            errors.append(f"{e['folder']}/CMakeLists.txt:{line}: frame module {name} must not depend on feature {dep}")


# Only the compositions declare the home feed (tests' DEPS may).
for name, e in sorted(modules.items()):
    if name == FEED or name in FEED_USERS:
        continue
    if FEED in e["public"] + e["private"]:
        line = declaration_line(e["folder"], FEED)
        errors.append(f"{e['folder']}/CMakeLists.txt:{line}: module {name} must not depend on {FEED}; its pages use "
                      "the window context")


def check_file(path, owner, tests):
    check_includes(path, owner, reachable_for(owner, tests), declared_direct(owner, tests), tests, False)


def check_program(path, deps, seen):
    """A benchmark or fuzz program: its includes (and those of its own local headers) against what it links."""
    if path in seen or not os.path.isfile(path):
        return
    seen.add(path)
    for local in check_includes(path, None, public_closure(deps), set(deps), True, True):
        check_program(local, deps, seen)


# Every quoted include of a module's files: (file, line, included path, owner module, whether the file is a test).
quoted_includes = []


def check_includes(path, owner, reach, direct_set, tests, program):
    rel = os.path.relpath(path, root).replace(os.sep, "/")
    locals_ = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            m = include_re.match(line)
            if not m:
                continue
            kind, inc = m.groups()
            where = f"{rel}:{lineno}: "
            if kind == "<":
                top = qt_folder_of(inc) if inc.startswith("Q") else None
                if top not in QT_FOLDERS:
                    continue
                lib = QT_FOLDERS[top]
                if program:
                    if lib not in reach:
                        errors.append(where + f"include <{inc}> but {rel} does not link {lib}")
                    continue
                if top == "QtWidgets" and not may_use_widgets(owner):
                    errors.append(where + f"include <{inc}> but module {owner} must not use Qt Widgets")
                    continue
                if top == "QtNetwork" and owner in NO_NETWORK and not tests:
                    errors.append(where + f"include <{inc}> but module {owner} must not use QtNetwork")
                    continue
                if lib not in reach:
                    errors.append(where + f"include <{inc}> but module {owner} does not declare {lib}")
                continue
            target = module_of_path(inc)
            if not program:
                quoted_includes.append((rel, lineno, inc, owner, tests))
            if program:
                if target is None:
                    local = os.path.join(os.path.dirname(path), inc)
                    if os.path.isfile(local):
                        locals_.append(local)
                elif target not in reach:
                    errors.append(where + f"include \"{inc}\" but {rel} does not link {target}")
                continue
            if target is None or target == owner:
                continue
            if not in_app(owner) and in_app(target):
                errors.append(where + f"include \"{inc}\" but library module {owner} must not include App/ ({target})")
                continue
            if owner in ONLY and target not in ONLY[owner] and not (tests and target == "TestSupport"):
                allowed = " and ".join(sorted(ONLY[owner]))
                errors.append(where + f"include \"{inc}\" but module {owner} may depend only on {allowed}")
                continue
            if target == FEED and owner not in FEED_USERS and not tests:
                errors.append(where + f"include \"{inc}\" but module {owner} must not include {FEED}; its pages use "
                              "the window context")
                continue
            if owner in FRAME and not tests and is_feature_for_frame(target):
                errors.append(where + f"include \"{inc}\" but frame module {owner} must not include feature {target}")
                continue
            lo, lt = layer_of(owner), layer_of(target)
            if lo is not None and lt is not None and lt > lo:
                errors.append(where + f"include \"{inc}\" but module {owner} sits below {target}")
                continue
            if target not in reach:
                errors.append(where + f"include \"{inc}\" but module {owner} does not declare {target}")
            elif target not in direct_set:
                errors.append(where + f"include \"{inc}\" but module {owner} reaches {target} only through another "
                              "module; declare it")
    return locals_


for name, e in sorted(modules.items()):
    base = os.path.join(root, e["folder"])
    for dirpath, dirnames, filenames in os.walk(base):
        relfolder = os.path.relpath(dirpath, root).replace(os.sep, "/")
        if relfolder != e["folder"] and relfolder in by_folder:
            dirnames[:] = []
            continue
        parts = os.path.relpath(dirpath, base).replace(os.sep, "/").split("/")
        if any(p in OWN_SKIP for p in parts):
            dirnames[:] = []
            continue
        dirnames.sort()
        tests = "tests" in parts or "desktop" in parts  # a module's tests and its desktop journeys
        if tests and e["tests"] is None:
            continue
        for fn in sorted(filenames):
            if fn.endswith((".h", ".cpp", ".inc")):
                check_file(os.path.join(dirpath, fn), name, tests)

seen_programs = set()
for path, deps in programs:
    check_program(path, deps, seen_programs)



def strongly_connected(graph):
    """The strongly connected components of {node: set(successors)} with more than one node (Tarjan, iterative)."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    component.append(n)
                    if n == node:
                        break
                if len(component) > 1:
                    out.append(sorted(component))
    return sorted(out)


def one_circle(graph, component):
    """A shortest way from the component's first node back to itself inside the component: [a, b, ..., a]."""
    members = set(component)
    start = component[0]
    came_from = {}
    frontier = [start]
    while frontier:
        following = []
        for node in frontier:
            for nxt in sorted(graph.get(node, ())):
                if nxt not in members or nxt in came_from:
                    continue
                came_from[nxt] = node
                if nxt == start:
                    path = [start]
                    while path[-1] != start or len(path) == 1:
                        path.append(came_from[path[-1]])
                    return list(reversed(path))
                following.append(nxt)
        frontier = following
    return component + [start]


# Circles among modules: what a module declares, and what its own files (not its tests) include.
module_graph = {n: {d for d in e["public"] + e["private"] if d in modules and d != n} for n, e in modules.items()}
for rel, lineno, inc, owner, tests in quoted_includes:
    target = module_of_path(inc)
    if not tests and target is not None and target != owner:
        module_graph[owner].add(target)
module_circles = strongly_connected(module_graph)
for component in module_circles:
    circle = one_circle(module_graph, component)
    e = modules[circle[0]]
    errors.append(f"{e['folder']}/CMakeLists.txt:1: circle among modules: " + " -> ".join(circle))


# Circles among files: a header and its sources count as one unit ("Dir/Name"), and a unit that includes, directly or
# through others, a unit that includes it back closes a circle.
# A class's private parts ("NamePrivate.h", "NameInternal.h", "NameParts.h") belong to its unit.
PART_SUFFIXES = ("Private", "Internal", "Parts")


def unit_of(rel):
    stem = os.path.splitext(rel)[0]
    for suffix in PART_SUFFIXES:
        base = stem[: -len(suffix)]
        if stem.endswith(suffix) and any(os.path.isfile(os.path.join(root, base + ext)) for ext in (".h", ".cpp")):
            return base
    return stem


def resolve_include(rel, inc):
    if os.path.isfile(os.path.join(root, inc)):
        return os.path.normpath(inc).replace(os.sep, "/")
    beside = os.path.normpath(os.path.join(os.path.dirname(rel), inc)).replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    return None


file_graph = {}
file_edge_line = {}
for rel, lineno, inc, owner, tests in quoted_includes:
    found = resolve_include(rel, inc)
    if found is None:
        continue
    a, b = unit_of(rel), unit_of(found)
    if a == b:
        continue
    file_graph.setdefault(a, set()).add(b)
    file_edge_line.setdefault((a, b), f"{rel}:{lineno}")
known_circles = []
found_circles = set()
for component in strongly_connected(file_graph):
    circle = one_circle(file_graph, component)
    line = f"{file_edge_line[(circle[0], circle[1])]}: circle among files: " + " -> ".join(circle)
    found_circles.add(frozenset(component))
    if frozenset(component) in KNOWN_FILE_CIRCLES:
        known_circles.append(line)
    else:
        errors.append(line)
# The known lists are this tree's: another tree (--root) is not held to them.
checks_own_tree = os.path.samefile(root, own_root)
for gone in sorted(KNOWN_FILE_CIRCLES - found_circles if checks_own_tree else (), key=sorted):
    first = sorted(gone)[0]
    errors.append(f"scripts/check-deps.sh:1: the known circle among files of {first} ({len(gone)} units) is gone or "
                  "has changed; drop it from KNOWN_FILE_CIRCLES (or list what is left of it)")


# Layers: a module's layer is one above the highest of what it declares; every module of the app sits above every
# library module (outside App/). A file that includes a module of its own layer or a higher one runs up the layers:
# what it uses is not what its module declares (a test, or a header reached through public dependencies).
layers = {}


def layer(name, visiting=()):
    if name in layers:
        return layers[name]
    if name in visiting:  # a circle, reported above
        return 0
    deps = [d for d in modules[name]["public"] + modules[name]["private"] if d in modules and d != name]
    value = 1 + max((layer(d, visiting + (name,)) for d in deps), default=-1)
    if in_app(name):
        value = max(value, library_top + 1)
    layers[name] = value
    return value


library_top = -1
for n in sorted(modules):
    if not in_app(n):
        library_top = max(library_top, layer(n))
layers = {n: v for n, v in layers.items() if not in_app(n)}

# The test support library is the tests' own layer: every test program may include it.
running_up = []
found_running_up = set()
for rel, lineno, inc, owner, tests in quoted_includes:
    target = module_of_path(inc)
    if target is None or target == owner or (tests and target == "TestSupport"):
        continue
    if layer(target) >= layer(owner):
        line = (f"{rel}:{lineno}: include \"{inc}\" runs up the layers: module {owner} (layer {layer(owner)}) "
                f"includes {target} (layer {layer(target)})")
        running_up.append(line)
        found_running_up.add((rel, inc))
        if (rel, inc) not in KNOWN_RUNNING_UP:
            errors.append(line)
for rel, inc in sorted(KNOWN_RUNNING_UP - found_running_up if checks_own_tree else ()):
    errors.append(f"scripts/check-deps.sh:1: the known include of \"{inc}\" in {rel} no longer runs up the layers; "
                  "drop it from KNOWN_RUNNING_UP")

if "--list" in sys.argv[2:]:
    for line in known_circles + [r for r in running_up if r not in errors]:
        print(line)
for line in errors:
    print(line)


def counted(n, one, many):
    return f"no {one}" if n == 0 else f"1 {one}" if n == 1 else f"{n} {many}"


summary = (counted(len(module_circles), "circle among modules", "circles among modules") + ", "
           + counted(len(known_circles), "known circle among files", "known circles among files") + ", "
           + counted(len(running_up), "include that runs up the layers", "includes that run up the layers")
           + " (--list names the known ones)")
if errors:
    print(f"check-deps: {len(errors)} violation(s) of the module graph; {summary}", file=sys.stderr)
    sys.exit(1)
print(f"check-deps: {len(modules)} modules, includes match their declared dependencies; {summary}", file=sys.stderr)
PY
