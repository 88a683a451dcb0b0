#!/usr/bin/env python3
"""Lists the process-wide mutable state of the program's own sources, one declaration a line, and prints the count.

What counts: a `static` or `thread_local` variable (function-local, of a file or a class) that is not const or
constexpr, and a variable declared at the start of a line (namespace scope) of a source file that is not const.
Left out: tests, benchmarks, fuzz targets and test support, static functions, and const data (`static const T`,
`T* const`, tables of `const char*`). A text scan, not a parse: it reads the git-tracked .cpp and .h files.

  python3 scripts/dev/count-statics.py            # the list, then the count on stderr
  python3 scripts/dev/count-statics.py --count    # the count only
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SKIP = re.compile(r'(^|/)(tests?|bench|fuzz|TestSupport|UITest)(/|$)|Tests?\.(cpp|h)$|/testing/')
STATIC = re.compile(r'^\s*(?:inline\s+)?(static|thread_local)\b(?!_assert)(?!_cast)')
NAMESPACE_VARIABLE = re.compile(
    r'^(?!(var|return|using|typedef|class|struct|namespace|enum|extern|template|friend|const|constexpr|constinit|'
    r'inline|static|thread_local|public|private|protected|case|default|goto|delete|#)\b)'
    r'([A-Za-z_][\w:<>, *&]*?)\s+[*&]?\s*([A-Za-z_]\w*)\s*'
    r'(\{[^}]*\}|=\s*[^;(]*(\([^;]*\))?[^;]*|\[[^\]]*\]\s*(=.*)?)?\s*;\s*(//.*)?$')


def is_function(text):
    """Whether a `static` declaration joined up to its first `;` or `{` declares a function."""
    head = re.split(r'[;{=]', text, maxsplit=1)[0]
    if '(' not in head or '=' in text.split('(')[0] or re.search(r'\boperator\b', head):
        return False
    after = text[text.index('('):]
    declares = bool(re.search(r'\)\s*(const\s*)?(noexcept\s*)?(override\s*)?(->[^;{]*)?\s*[;{]', after)) or \
        after.rstrip().endswith((',', '('))
    args = after[1:after.find(')')] if ')' in after else ''
    if '(' in args:
        return False  # a call or a qualified name among the arguments: a variable constructed from them
    # `static T x(literal)` or `static T x(name)` constructs a variable; typed parameters make a function.
    if declares and not re.search(r'["\d]|^\s*[a-z_]\w*\s*(,|$)|\{', args):
        return True
    return declares and bool(re.search(
        r'\b(const\s+)?(std::|Q|int|bool|double|auto|char|float|size_t|unsigned|long)\S*\s+[&*]?\s*\w+\s*(,|$)', args))


def is_const(head):
    if re.search(r'\b(constexpr|consteval)\b', head) or re.search(r'\*\s*const\b', head):
        return True
    if re.search(r'\bconst\s+char\s*\*\s*\w+\s*\[', head):
        return True
    return bool(re.search(r'\bstatic\s+(inline\s+)?const\b(?![^=;{(]*\*)', head)) or \
        (bool(re.search(r'\bconst\s+\w+\s*[=({;]', head + ' ;')) and '*' not in head)


def declarations(root):
    files = subprocess.run(['git', '-C', root, 'ls-files', '*.cpp', '*.h'], capture_output=True, text=True,
                           check=True).stdout.split()
    for path in files:
        if SKIP.search(path):
            continue
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            lines = f.read().split('\n')
        for i, line in enumerate(lines):
            if line.lstrip().startswith('//'):
                continue
            if NAMESPACE_VARIABLE.match(line) and '(' not in line.split('=')[0] and not path.endswith('.h') \
                    and not re.match(r'^(Q_|ORVEK_)', line):
                yield f'{path}:{i + 1}: {line.strip()}'
                continue
            if not STATIC.match(line):
                continue
            text, j = line, i
            while not re.search(r'[;{]', text) and j + 1 < len(lines) and j - i < 4:
                j += 1
                text += ' ' + lines[j].strip()
            head = re.split(r'[;{=]', text, maxsplit=1)[0]
            if is_const(head) or (path.endswith('.h') and '(' in head) or is_function(text):
                continue
            yield f'{path}:{i + 1}: {line.strip()}'


def main():
    found = list(declarations(sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == '--root' else ROOT))
    if '--count' in sys.argv:
        print(len(found))
        return
    for entry in found:
        print(entry)
    print(len(found), file=sys.stderr)


if __name__ == '__main__':
    main()
