#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""zqcheck --lsp driven as an editor drives it, one table of messages and
the answers they must get.

The page is the first example of docs/checking-templates.md, with the
findings its zqcheck block shows; the site also has a fragment, a German
text file and a configuration script. Usage: lsp_test.py ZQCHECK SOURCE_DIR
"""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

ZQCHECK, SOURCE = os.path.abspath(sys.argv[1]), sys.argv[2]
TIMEOUT = 10
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what, file=sys.stderr)


def frame(obj):
    body = json.dumps(obj).encode() if not isinstance(obj, bytes) else obj
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class Server:
    def __init__(self, cwd):
        self.p = subprocess.Popen([ZQCHECK, "--lsp"], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buffer = b""

    def write(self, data):
        self.p.stdin.write(data)
        self.p.stdin.flush()

    def read(self):
        deadline = time.monotonic() + TIMEOUT
        while True:
            head, sep, rest = self.buffer.partition(b"\r\n\r\n")
            if sep:
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                if len(rest) >= length:
                    self.buffer = rest[length:]
                    return json.loads(rest[:length])
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                raise TimeoutError("no answer from the server")
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                raise EOFError("the server ended")
            self.buffer += chunk

    def until(self, test):
        while True:
            m = self.read()
            if test(m):
                return m


def uri(path):
    return "file://" + urllib.parse.quote(path)


def held_mistakes():
    """The first example's page, its texts and its findings."""
    doc = open(os.path.join(SOURCE, "docs/checking-templates.md")).read()
    blocks = re.findall(r"```(\S+) ?([^\n]*)\n(.*?)```\n", doc, re.S)
    files = {}
    for kind, arg, text in blocks:
        if kind == "file":
            files[arg] = text
        if kind == "zqcheck":
            return files, text.splitlines()


def diagnostics_of(lines, path):
    """zqcheck's output lines as the diagnostics the server must publish."""
    out = []
    for line in lines:
        m = re.match(r"([^:]+):(\d+):(\d+): (error|warning|note): (.*)", line)
        position = {"line": int(m.group(2)) - 1, "character": int(m.group(3)) - 1}
        if m.group(4) == "note" and not m.group(5).endswith("]"):
            out[-1].setdefault("relatedInformation", []).append(
                {"location": {"uri": uri(path), "range": {"start": position, "end": position}},
                 "message": m.group(5)})
            continue
        message, check = re.match(r"(.*) \[(\w+)\]$", m.group(5)).groups()
        out.append({"start": position, "severity": {"error": 1, "warning": 2, "note": 3}[m.group(4)],
                    "code": check, "source": "zqcheck", "message": message})
    return out


# How far each finding of the example reaches, by where it starts: "<?" and
# the command word, the text field, the variable, the quote.
ENDS = {(1, 4): 20, (2, 3): 9, (3, 3): 7, (4, 23): 31, (5, 7): 8}


def shape(diagnostics):
    """The diagnostics the server must publish for findings as diagnostics_of gives them."""
    out = []
    for d in diagnostics:
        d = dict(d)
        start = d.pop("start")
        d["range"] = {"start": start, "end": {"line": start["line"],
                                              "character": ENDS[start["line"], start["character"]]}}
        out.append(d)
    return out


def add_text(root, po, key, text):
    with open(os.path.join(root, po), "a") as f:
        f.write('\nmsgid "%s"\nmsgstr "%s"\n' % (key, text))


def main():
    files, findings = held_mistakes()
    # The site's folder has a name that its URIs must escape.
    root = tempfile.mkdtemp(prefix="zq lsp 100%\u00e9")
    try:
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            open(os.path.join(root, name), "w").write(text)
        os.makedirs(os.path.join(root, "www/inc"))
        open(os.path.join(root, "www/inc/menu.html"), "w").write('<nav><?echo "{?status.title?}"?></nav>\n')
        open(os.path.join(root, "www/index.html"), "w").write('<?include "www/inc/menu.html"?>\n')
        open(os.path.join(root, "texts/de.po"), "w").write(
            'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n'
            'msgid "other"\nmsgstr "Andere"\n')
        open(os.path.join(root, "config.sql"), "w").write(
            "CREATE TABLE zq_field (name TEXT PRIMARY KEY, max_length INTEGER NOT NULL, "
            "min_index INTEGER, max_index INTEGER);\nINSERT INTO zq_field VALUES ('ssid', 32, NULL, NULL);\n"
            "CREATE TABLE zq_query (name TEXT PRIMARY KEY, statement TEXT);\n"
            "INSERT INTO zq_query VALUES ('system.uptime', 'SELECT 1'), ('system.hostname', 'SELECT 2');\n")
        run(root, files, findings)
    finally:
        shutil.rmtree(root)
    if failures:
        sys.exit(1)
    print("lsp: every row answered as expected")


def run(root, files, findings):
    page = os.path.join(root, "www/status.html")
    menu = os.path.join(root, "www/inc/menu.html")
    text = files["www/status.html"]
    held = diagnostics_of(findings, page)
    de_missing = {"start": {"line": 1, "character": 4}, "severity": 1, "code": "texts", "source": "zqcheck",
                  "message": "text key 'status.titel' is missing from the 'de' texts and has no fallback text"}
    held.insert(0, de_missing)
    held = shape(held)
    fixed = text.replace("titel", "title").replace("ehco", "echo")
    s = Server(root)

    def doc(path=page):
        return {"uri": uri(path)}

    def at(line, character, path=page):
        return {"textDocument": doc(path), "position": {"line": line, "character": character}}

    def published(path):
        return lambda m: m.get("method") == "textDocument/publishDiagnostics" and m["params"]["uri"] == uri(path)

    # Each row: a message (an object, or raw bytes), then what must come back:
    # ("result", VALUE), ("error", CODE), ("diagnostics", PATH, LIST),
    # ("check", PATH-or-None, FUNCTION), ("shown", MESSAGE), ("asked", METHOD,
    # FUNCTION of the params) for a request of the server's, answered, or None
    # for nothing.
    # A function as the message is called first and gives it.
    def rq(method, params=None, id_=None):
        rq.n += 1
        return {"jsonrpc": "2.0", "id": id_ or rq.n, "method": method, "params": params}
    rq.n = 0

    def note(method, params):
        return {"jsonrpc": "2.0", "method": method, "params": params}

    def labels(items):
        return sorted(i["label"] for i in items)

    hover_title = ("`{?status.titel?}`\n\nMissing from: de en\n")
    rows = [
        (rq("textDocument/hover", at(0, 0)), ("error", -32002)),
        (rq("initialize", {"processId": None, "rootUri": uri(root), "capabilities": {
            "workspace": {"didChangeWatchedFiles": {"dynamicRegistration": True}}}}),
         ("check", None, lambda r: r["capabilities"]["textDocumentSync"]["change"] == 2
          and r["capabilities"]["hoverProvider"] and r["capabilities"]["completionProvider"])),
        # the files of the site changed outside the editor are asked for
        (note("initialized", {}), ("asked", "client/registerCapability", lambda p: [
            (r["method"], [w["globPattern"] for w in r["registerOptions"]["watchers"]]) for r in p["registrations"]]
            == [("workspace/didChangeWatchedFiles", ["**/www/**", "**/texts/*.po", "**/etc/*.db", "**/config.sql"])])),
        (note("textDocument/didOpen", {"textDocument": dict(doc(), languageId="html", version=1, text=text)}),
         ("diagnostics", page, held)),
        # hover: a text in each language, a command's forms, where a variable is set
        (rq("textDocument/hover", at(1, 8)), ("check", None, lambda r: r["contents"]["value"] == hover_title
                                               and r["range"]["start"] == {"line": 1, "character": 4})),
        (rq("textDocument/hover", at(3, 5)), ("check", None, lambda r: r["contents"]["value"].startswith(
            "```\n<?if eq LEFT RIGHT?>\n<?if eq LEFT RIGHT THEN?>\n<?if eq LEFT RIGHT THEN ELSE?>\n```\nPrints 1 "))),
        (rq("textDocument/hover", at(2, 15)), ("check", None, lambda r: r["contents"]["value"] ==
                                                "`$var:user`\n\nSet by the templates at:\n- www/status.html:1:1\n")),
        (rq("textDocument/hover", at(4, 26)), ("check", None, lambda r: r["contents"]["value"] ==
                                                "`$var:usr`\n\nSet by no template and no declared request field.\n")),
        # the did-you-mean applied
        (rq("textDocument/codeAction", {"textDocument": doc(), "range": {"start": {"line": 2, "character": 3},
                                                                         "end": {"line": 2, "character": 3}},
                                        "context": {"diagnostics": [{
                                            "range": {"start": {"line": 2, "character": 3},
                                                      "end": {"line": 2, "character": 9}},
                                            "source": "zqcheck", "code": "syntax",
                                            "message": "unknown command 'ehco'; did you mean 'echo'?"}]}}),
         ("check", None, lambda r: r[0]["edit"]["changes"][uri(page)] == [
             {"range": {"start": {"line": 2, "character": 5}, "end": {"line": 2, "character": 9}},
              "newText": "echo"}])),
        # completion after "<?", inside "{?" and after "$var:"
        (rq("textDocument/completion", at(2, 5)), ("check", None, lambda r: "echo" in labels(r) and
                                                    "if gte" in labels(r) and len(r) == 29 and
                                                    [i["textEdit"]["newText"] for i in r if i["label"] == "calc /"]
                                                    == ["calc / ${1:LEFT} ${2:RIGHT}"])),
        (rq("textDocument/completion", at(1, 6)), ("check", None, lambda r: [(i["label"], i["detail"]) for i in r]
                                                   == [("other", "Andere"), ("status.title", "Device status")])),
        (rq("textDocument/completion", at(2, 16)), ("check", None, lambda r: labels(r) == ["lang", "ssid", "user"])),
        # incremental changes: the mistakes go one by one, then all
        (note("textDocument/didChange", {"textDocument": dict(doc(), version=2), "contentChanges": [
            {"range": {"start": {"line": 2, "character": 5}, "end": {"line": 2, "character": 9}}, "text": "echo"}]}),
         ("diagnostics", page, [d for d in held if "ehco" not in d["message"]])),
        (note("textDocument/didChange", {"textDocument": dict(doc(), version=3), "contentChanges": [
            {"range": {"start": {"line": 1, "character": 13}, "end": {"line": 1, "character": 18}},
             "text": "title"}, {"range": {"start": {"line": 4, "character": 28}, "end": {"line": 4, "character": 31}},
                                "text": "user"}]}),
         ("check", page, lambda d: [x["message"] for x in d] == [
             "text key 'status.title' is missing from the 'de' texts and has no fallback text",
             "'if eq' takes 2 to 4 arguments, 5 given", "quote \" is not closed: the file ends inside it"])),
        (note("textDocument/didChange", {"textDocument": dict(doc(), version=4), "contentChanges": [
            {"text": "<?setvariable var:user 'x'?>\n<p>Gr\u00fc\u00dfe \U0001F600 <?ehco $var:user?></p>\n"}]}),
         ("check", page, lambda d: [(x["range"]["start"], x["range"]["end"]) for x in d] == [
             ({"line": 1, "character": 12}, {"line": 1, "character": 18})])),
        (note("textDocument/didChange", {"textDocument": dict(doc(), version=5), "contentChanges": [
            {"text": "<p>{?other?}</p>\n"}]}),
         ("check", page, lambda d: [x["message"] for x in d] == [
             "text key 'other' is missing from the 'en' texts and has no fallback text"])),
        # a saved file brings the texts written meanwhile
        (lambda: add_text(root, "texts/en.po", "other", "Other") or
         note("textDocument/didSave", {"textDocument": doc()}), ("diagnostics", page, [])),
        # a language whose texts cannot be read is named to the author
        (lambda: open(os.path.join(root, "texts/fr.po"), "w").write('msgid "x"\nmsgstr\n') and
         note("textDocument/didSave", {"textDocument": doc()}),
         ("shown", "zqcheck: cannot read the texts " + os.path.join(root, "texts/fr.po"))),
        # definition: a text key's entries, an include's file
        (rq("textDocument/definition", at(0, 6)), ("result", [
            {"uri": uri(os.path.join(root, "texts/de.po")),
             "range": {"start": {"line": 3, "character": 0}, "end": {"line": 3, "character": 0}}},
            {"uri": uri(os.path.join(root, "texts/en.po")),
             "range": {"start": {"line": 6, "character": 0}, "end": {"line": 6, "character": 0}}}])),
        (note("textDocument/didOpen", {"textDocument": {"uri": uri(os.path.join(root, "www/index.html")),
                                                        "languageId": "html", "version": 1,
                                                        "text": '<?include "www/inc/menu.html"?>\n'}}), None),
        (rq("textDocument/definition", at(0, 15, os.path.join(root, "www/index.html"))), ("result", {
            "uri": uri(menu), "range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 0}}})),
        # the unsaved text of a fragment is what the saved page includes
        (note("textDocument/didOpen", {"textDocument": {"uri": uri(menu), "languageId": "html", "version": 1,
                                                        "text": "<nav><?prnt 'x'?></nav>\n"}}),
         ("check", menu, lambda d: [x["message"] for x in d] == [
             "unknown command 'prnt'; did you mean 'print'?"])),
        (note("textDocument/didClose", {"textDocument": doc(menu)}), ("diagnostics", menu, [])),
        # bad input of every kind
        (rq("textDocument/hover", at(999, 0)), ("result", None)),
        (rq("textDocument/hover", at(0, 999)), ("result", None)),
        (rq("textDocument/definition", {"textDocument": doc(), "position": {"line": "x"}}), ("error", -32602)),
        (rq("textDocument/hover", at(0, 0, "/nowhere/x.html")), ("result", None)),
        (rq("workspace/nothing", {}), ("error", -32601)),
        (b"{not json", ("error", -32700)),
        (b"Content-Type: x\r\n\r\n", ("error", -32700)),
        (b'[1, 2]', ("error", -32600)),
        (b'{"jsonrpc": "2.0", "id": 90, "method": "textDocument/hover", "params": ' + b"[" * 100000 +
         b"]" * 100000 + b"}", ("error", -32600)),
        (b'{"jsonrpc": "2.0", "id": {"x": 1}, "method": "shutdown"}', ("error", -32600)),
        (frame(rq("textDocument/hover", at(0, 0), id_=500)) +
         frame(note("$/cancelRequest", {"id": 500})), ("error", -32800)),
        (note("textDocument/didChange", {"textDocument": dict(doc(), version=6), "contentChanges": [
            {"text": "\x00\x01\ufffd<?\x00 {?\x00?} <?if \"<?echo '<?--"}]}),
         ("check", page, lambda d: all(x["source"] == "zqcheck" for x in d))),
        (note("textDocument/didChange", {"textDocument": dict(doc(), version=7), "contentChanges": [
            {"range": {"start": {"line": 50, "character": 0}, "end": {"line": 60, "character": 0}}, "text": "x"}]}),
         ("check", page, lambda d: True)),
        (note("textDocument/didChange", {"textDocument": dict(doc(), version=8), "contentChanges": [
            {"text": fixed}]}), ("check", page, lambda d: [x["message"] for x in d] == [
                "text key 'status.title' is missing from the 'de' texts and has no fallback text",
                "'if eq' takes 2 to 4 arguments, 5 given",
                "'$var:usr' is set by no template and is no declared request field; did you mean '$var:user'?",
                "quote \" is not closed: the file ends inside it"])),
        # what the site's configuration declares: its queries; a kind left out, no number for calc
        (note("textDocument/didChange", {"textDocument": dict(doc(), version=9), "contentChanges": [
            {"text": "<?setvariable var:level 1?>\n<p><?query 'system.hostnme'?> <?echo $level?> "
                     "<?calc * 2 three?></p>\n"}]}), ("check", page, lambda d: [x["message"] for x in d] == [
                "query 'system.hostnme' is not in the site's zq_query: the run gets no rows for it; did you mean "
                "'system.hostname'?",
                "'$level' reads the numbered variable '$l' and the text 'evel'; did you mean '$var:level'?",
                "'three' is no number: 'calc *' prints nothing for it and logs a warning"])),
        # a lone CR ends a line for the editor, not for the scanner's count
        (note("textDocument/didChange", {"textDocument": dict(doc(), version=10), "contentChanges": [
            {"text": "a\r<?ehco x?>\r\n<?prnt?>"}]}), ("check", page, lambda d: [
                (x["range"]["start"], x["range"]["end"]) for x in d] == [
                ({"line": 1, "character": 0}, {"line": 1, "character": 6}),
                ({"line": 2, "character": 0}, {"line": 2, "character": 6})])),
        # files changed outside the editor: a fragment gone and back, a configuration that makes a page public
        (lambda: os.remove(menu) or note("workspace/didChangeWatchedFiles", {"changes": [{"uri": uri(menu),
                                                                                          "type": 3}]}),
         ("check", os.path.join(root, "www/index.html"), lambda d: [x["message"] for x in d] == [
             "include file 'www/inc/menu.html' does not exist"])),
        (lambda: open(menu, "w").write("<nav></nav>\n") and open(os.path.join(root, "config.sql"), "a").write(
            "CREATE TABLE zq_public (name TEXT PRIMARY KEY);\nINSERT INTO zq_public VALUES ('index.html');\n")
         and note("workspace/didChangeWatchedFiles", {"changes": [{"uri": uri(menu), "type": 1},
                                                                  {"uri": uri(os.path.join(root, "config.sql")),
                                                                   "type": 2}]}),
         ("check", os.path.join(root, "www/index.html"), lambda d: [x["message"] for x in d] == [
             "public page 'index.html' includes 'www/inc/menu.html', which is not public: anyone sees what it "
             "shows without a login; list 'inc/menu.html' in zq_public where that is meant"])),
        (rq("shutdown"), ("result", None)),
        (rq("textDocument/hover", at(0, 0)), ("error", -32600)),
    ]
    for message, expect in rows:
        if callable(message):
            message = message()
        data = message if isinstance(message, bytes) and message.startswith(b"Content-") else frame(message)
        s.write(data)
        what = data[data.find(b"\r\n\r\n") + 4:][:100].decode("utf-8", "replace")
        if expect is None:
            continue
        try:
            if expect[0] in ("result", "error"):
                want_id = message.get("id") if isinstance(message, dict) else None
                if isinstance(message, bytes) and b"cancelRequest" in message:
                    want_id = 500
                m = s.until(lambda m: "id" in m and ("result" in m or "error" in m))
                if m.get("id") != want_id:
                    fail("%s: answer to id %r, not %r" % (what, m.get("id"), want_id))
                elif expect[0] == "result" and m.get("result", "absent") != expect[1]:
                    fail("%s: result %s" % (what, json.dumps(m)))
                elif expect[0] == "error" and m.get("error", {}).get("code") != expect[1]:
                    fail("%s: %s" % (what, json.dumps(m)))
            elif expect[0] == "asked":
                m = s.until(lambda m: m.get("method") == expect[1] and "id" in m)
                if not expect[2](m["params"]):
                    fail("%s: %s" % (what, json.dumps(m)))
                s.write(frame({"jsonrpc": "2.0", "id": m["id"], "result": None}))
            elif expect[0] == "shown":
                m = s.until(lambda m: m.get("method") == "window/showMessage")
                if m["params"] != {"type": 2, "message": expect[1]}:
                    fail("%s: %s" % (what, json.dumps(m)))
            elif expect[0] == "diagnostics":
                got = s.until(published(expect[1]))["params"]["diagnostics"]
                if got != expect[2]:
                    fail("%s: diagnostics\n%s\nnot\n%s" % (what, json.dumps(got, indent=1),
                                                            json.dumps(expect[2], indent=1)))
            else:
                m = s.until(published(expect[1]) if expect[1] else lambda m: "id" in m)
                value = m["params"]["diagnostics"] if expect[1] else m.get("result")
                if not expect[2](value):
                    fail("%s: %s" % (what, json.dumps(value)))
        except (TimeoutError, EOFError, KeyError, TypeError, IndexError) as e:
            fail("%s: %r" % (what, e))
            break
    s.write(frame({"jsonrpc": "2.0", "method": "exit"}))
    if s.p.wait(TIMEOUT) != 0:
        fail("exit after shutdown: status %d" % s.p.returncode)

    # Without a shutdown the exit status is 1, also when the input just ends.
    for ending in (frame({"jsonrpc": "2.0", "method": "exit"}), b""):
        t = Server(root)
        t.write(frame(rq("initialize", {"rootUri": None, "capabilities": {}})) + ending)
        t.p.stdin.close()
        if t.p.wait(TIMEOUT) != 1:
            fail("exit without shutdown%s: status %d" % ("" if ending else " (end of input)", t.p.returncode))


main()
