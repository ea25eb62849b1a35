#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The language server's latencies on a 2,000-line page of the example site.

From a change sent to the page's diagnostics received (incremental changes
that add and remove a mistake in turn), and from a hover sent to its answer
(a text field, a variable, a command word), each as the client sees them.
Usage: bench/lsp/run.py [ZQCHECK]  (default build/release/tools/zqcheck/zqcheck)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ZQCHECK = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(HERE, "../../build/release/tools/zqcheck/zqcheck"))
SITE = os.path.join(HERE, "../../examples/site")
CHANGES, HOVERS = 200, 300


def page():
    """2,000 lines like the example's status page: text fields, queries,
    conditions, loops, variables and an include."""
    lines = ['<?setvariable var:title `{?status.title?}`?>', '<?include "www/inc/header.html"?>']
    row = [
        '<tr><th>{?status.model?}</th><td><?query \'system.model\'?></td></tr>',
        '<tr><th>{?status.uptime?}</th><td><?query \'system.uptime\' `$1 {?status.days?}, $2:$3`?></td></tr>',
        '<?multiquery \'interfaces\' `<tr class="<?if eq $4 \'up\' \'up\' \'down\'?>">',
        '<td><?calc + $0 1?></td><td>$1</td><td>$2</td><td>$3</td><td>$5</td>',
        '<td class="state"><?if eq $4 \'up\' `{?status.up?}` `{?status.down?}`?></td></tr>`?>',
        '<p><?echo $var:title?> <?repeat [ 1 3 ] "<i>$0</i>"?></p>',
        '<h2>{?status.interfaces?} (<?multiquerycount \'interfaces.up\'?>)</h2>',
        '<p>plain text of the page, with no command in it at all</p>',
    ]
    while len(lines) < 1999:
        lines.extend(row)
    lines = lines[:1999] + ['<?include "www/inc/footer.html"?>']
    return "\n".join(lines) + "\n"


class Server:
    def __init__(self, cwd):
        self.p = subprocess.Popen([ZQCHECK, "--lsp"], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buffer = b""
        self.n = 0

    def send(self, obj):
        body = json.dumps(obj).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def read(self):
        while True:
            head, sep, rest = self.buffer.partition(b"\r\n\r\n")
            if sep:
                length = int(head.split(b":")[1])
                if len(rest) >= length:
                    self.buffer = rest[length:]
                    return json.loads(rest[:length])
            chunk = os.read(self.p.stdout.fileno(), 1 << 16)
            if not chunk:
                sys.exit("the server ended")
            self.buffer += chunk

    def request(self, method, params):
        self.n += 1
        self.send({"jsonrpc": "2.0", "id": self.n, "method": method, "params": params})
        while True:
            m = self.read()
            if m.get("id") == self.n:
                return m

    def diagnostics(self, version):
        while True:
            m = self.read()
            if m.get("method") == "textDocument/publishDiagnostics" and m["params"].get("version") == version:
                return m["params"]["diagnostics"]


def figures(name, times):
    times = sorted(t * 1000 for t in times)
    print("%-34s median %6.2f ms  90th %6.2f ms  max %6.2f ms  (%d)" %
          (name, statistics.median(times), times[int(len(times) * 0.9)], times[-1], len(times)))


def main():
    root = tempfile.mkdtemp(prefix="zqlspbench")
    try:
        shutil.copytree(SITE, os.path.join(root, "site"))
        site = os.path.join(root, "site")
        text = page()
        path = os.path.join(site, "www/big.html")
        open(path, "w").write(text)
        uri = "file://" + path
        s = Server(site)
        s.request("initialize", {"rootUri": "file://" + site, "capabilities": {}})
        s.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
        start = time.perf_counter()
        s.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                "params": {"textDocument": {"uri": uri, "languageId": "html", "version": 1, "text": text}}})
        first = s.diagnostics(1)
        print("zqcheck --lsp, a page of %d lines and %d bytes in the example site" %
              (text.count("\n"), len(text.encode())))
        print("%-34s %6.2f ms, %d findings" % ("open: first diagnostics", (time.perf_counter() - start) * 1000,
                                               len(first)))
        changes = []
        plain = [i for i, l in enumerate(text.split("\n")) if l.startswith("<p>plain") and i >= 1000]
        for i in range(CHANGES):
            line = plain[(i // 2) % len(plain)]
            # Odd changes put a misspelt command at the start of a line, even ones take it out.
            if i % 2 == 0:
                change = {"range": {"start": {"line": line, "character": 0}, "end": {"line": line, "character": 0}},
                          "text": "<?ehco x?>"}
            else:
                change = {"range": {"start": {"line": line, "character": 0}, "end": {"line": line, "character": 10}},
                          "text": ""}
            start = time.perf_counter()
            s.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                    "params": {"textDocument": {"uri": uri, "version": i + 2}, "contentChanges": [change]}})
            got = s.diagnostics(i + 2)
            changes.append(time.perf_counter() - start)
            if len(got) != len(first) + (1 if i % 2 == 0 else 0):
                sys.exit("change %d: %d findings" % (i, len(got)))
        figures("change: diagnostics", changes)
        lines = text.split("\n")
        for name, needle, offset in [("hover: text field", "{?status.model?}", 4),
                                     ("hover: variable", "$var:title", 6), ("hover: command word", "<?calc", 3)]:
            line = next(i for i in range(1500, len(lines)) if needle in lines[i])
            position = {"line": line, "character": lines[line].index(needle) + offset}
            times = []
            for _ in range(HOVERS):
                start = time.perf_counter()
                r = s.request("textDocument/hover", {"textDocument": {"uri": uri}, "position": position})
                times.append(time.perf_counter() - start)
                if not r.get("result"):
                    sys.exit(name + ": no hover")
            figures(name, times)
        s.request("shutdown", None)
        s.send({"jsonrpc": "2.0", "method": "exit"})
        s.p.wait()
    finally:
        shutil.rmtree(root)


main()
