#!/usr/bin/env python3
"""Writes a text file as one C++ string constant, so the program carries the file's bytes.

Usage: embed_text.py [--crlf] <source> <target> <name>
The target holds `static const char <name>[]`, one literal per line of the text; the array's size
minus one is the text's length. With --crlf every line end becomes CR LF, whether the file holds LF
or CR LF, so an editor's line-end habit cannot change what the program hands out.
"""
import os
import sys


def literal(data: bytes) -> str:
    # Octal escapes always take three digits, so a digit after one cannot extend it; '?' is
    # escaped so no two of them start a trigraph.
    out = []
    for byte in data:
        c = chr(byte)
        if c == '\\' or c == '"':
            out.append('\\' + c)
        elif 0x20 <= byte < 0x7f and c != '?':
            out.append(c)
        else:
            out.append('\\%03o' % byte)
    return '"' + ''.join(out) + '"'


def with_crlf(text: bytes) -> bytes:
    return text.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')


def constant(name: str, text: bytes) -> str:
    lines = text.split(b'\n')
    parts = [literal(line + b'\n') for line in lines[:-1]]
    if lines[-1] or not parts:
        parts.append(literal(lines[-1]))
    return 'static const char %s[] =\n%s;\n' % (name, '\n'.join('    ' + part for part in parts))


def main() -> int:
    args = sys.argv[1:]
    crlf = args[:1] == ['--crlf']
    if crlf:
        args = args[1:]
    if len(args) != 3:
        print('usage: embed_text.py [--crlf] <source> <target> <name>', file=sys.stderr)
        return 2
    source, target, name = args
    text = open(source, 'rb').read()
    if crlf:
        text = with_crlf(text)
    with open(target, 'w') as out:
        out.write('// Generated from %s; do not edit.\n' % os.path.basename(source))
        out.write(constant(name, text))
    return 0


if __name__ == '__main__':
    sys.exit(main())
