#!/usr/bin/env python3
"""Writes the Live Control page as C++ string literals, with CR LF line ends, and the
Content-Security-Policy that allows exactly its one inline script (by its SHA-256)."""
import base64
import hashlib
import re
import sys

from embed_text import constant, literal, with_crlf


def main() -> int:
    source, target = sys.argv[1], sys.argv[2]
    text = with_crlf(open(source, 'rb').read())
    scripts = re.findall(rb'<script>(.*?)</script>', text, re.S)
    if len(scripts) != 1:
        print('embed_live_page: the page must hold exactly one inline script', file=sys.stderr)
        return 1
    # Browsers hash the script as the HTML parser sees it: with its line ends turned into LF.
    digest = base64.b64encode(hashlib.sha256(scripts[0].replace(b'\r\n', b'\n')).digest()).decode()
    csp = ("default-src 'none'; script-src 'sha256-%s'; style-src 'unsafe-inline'; img-src data:; "
           "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'" % digest)
    with open(target, 'w') as out:
        out.write('// Generated from src/control/live_page.html; do not edit.\n')
        out.write(constant('kLivePageText', text))
        out.write('static const char kLivePageCsp[] = %s;\n' % literal(csp.encode()))
    return 0


if __name__ == '__main__':
    sys.exit(main())
