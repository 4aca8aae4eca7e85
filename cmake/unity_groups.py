#!/usr/bin/env python3
"""Puts the test sources of one program into unity groups (several .cpp files compiled as one).

Usage: unity_groups.py <max files per group> <source>...
Prints one line per source: "<source>:<group>", where the group is empty for a file compiled alone.
Two files share a group only when they declare no top-level name in common (helpers, constants,
types, aliases), so no helper of one file can clash with or be picked instead of one of another.
A file that replaces the global allocation functions is compiled alone.
"""
import re
import sys

ALIAS = re.compile(r'using\s+(\w+)\s*=\s*(.*?)\s*;')
USING = re.compile(r'using\s+([\w:]*::(\w+))\s*;')
DEFINITION = [
    re.compile(r'(?:template\s*<.*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)'),
    re.compile(r'#define\s+(\w+)'),
    re.compile(r'[^=(]*?\b(\w+)\s*(?:\(|=|\[|\{|;)'),
]


def top_level_names(path):
    """Maps each name declared at the top level of the file to what it is: the same alias or
    using-declaration may appear in several files of a group, a definition in one only."""
    names = {}
    with open(path, encoding='utf-8') as source:
        for line in source:
            if not line.startswith('#define') and (
                    not line or line[0] in ' \t#/}{\n' or line.startswith(('namespace', 'using namespace', 'TEST', 'INSTANTIATE', 'TYPED'))):
                continue
            match = ALIAS.match(line)
            if match:
                names[match.group(1)] = 'alias ' + match.group(2)
                continue
            match = USING.match(line)
            if match:
                names[match.group(2)] = 'using ' + match.group(1).removeprefix('lumavant::')
                continue
            for pattern in DEFINITION:
                match = pattern.match(line)
                if match:
                    names[match.group(1)] = None
                    break
    return names


def same(first, second):
    """Whether two declarations of a name may stand side by side: the same alias, or
    using-declarations of one entity (written with more or fewer enclosing namespaces)."""
    if first is None or second is None:
        return False
    if first.startswith('using ') and second.startswith('using '):
        first, second = first[6:], second[6:]
        return first.endswith('::' + second) or second.endswith('::' + first) or first == second
    return first == second


def clashes(group, names):
    return any(name in group and not same(group[name], kind) for name, kind in names.items())


def main():
    size = int(sys.argv[1])
    groups = []  # [names, count]
    for path in sys.argv[2:]:
        with open(path, encoding='utf-8') as source:
            text = source.read()
        if re.search(r'\boperator\s+(new|delete)\b', text):
            print(f'{path}:')
            continue
        names = top_level_names(path)
        for index, group in enumerate(groups):
            if group[1] < size and not clashes(group[0], names):
                group[0].update(names)
                group[1] += 1
                break
        else:
            index = len(groups)
            groups.append([dict(names), 1])
        print(f'{path}:{index}')


if __name__ == '__main__':
    main()
