#!/usr/bin/env python3
"""Writes the Live Control page as C++ string literals, with CR LF line ends, and the
Content-Security-Policy that allows exactly its one inline script (by its SHA-256)."""
import base64
import hashlib
import re
import sys


def literal(data: bytes) -> str:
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


def main() -> int:
    source, target = sys.argv[1], sys.argv[2]
    text = open(source, 'rb').read().replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
    scripts = re.findall(rb'<script>(.*?)</script>', text, re.S)
    if len(scripts) != 1:
        print('embed_live_page: the page must hold exactly one inline script', file=sys.stderr)
        return 1
    # Browsers hash the script as the HTML parser sees it: with its line ends turned into LF.
    digest = base64.b64encode(hashlib.sha256(scripts[0].replace(b'\r\n', b'\n')).digest()).decode()
    csp = ("default-src 'none'; script-src 'sha256-%s'; style-src 'unsafe-inline'; img-src data:; "
           "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'" % digest)
    lines = text.split(b'\r\n')
    body = '\n'.join('    ' + literal(line + b'\r\n') for line in lines[:-1])
    if lines[-1]:
        body += '\n    ' + literal(lines[-1])
    with open(target, 'w') as out:
        out.write('// Generated from src/control/live_page.html; do not edit.\n')
        out.write('static const char kLivePageText[] =\n%s;\n' % body)
        out.write('static const char kLivePageCsp[] = %s;\n' % literal(csp.encode()))
    return 0


if __name__ == '__main__':
    sys.exit(main())
