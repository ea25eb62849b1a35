#!/bin/bash
# SPDX-License-Identifier: MIT
# Makes docs/editor-finding.png: Neovim in tmux, its own LSP client on
# zqcheck --lsp, showing the finding on a page of the example site with a
# misspelt command. Needs a release build, nvim, tmux, chromium and pngquant.
set -eu
cd "$(dirname "$0")/.."
zqcheck=$PWD/${ZQCHECK:-build/release/tools/zqcheck/zqcheck}
site=$PWD/build/release/examples/site
tmp=$(mktemp -d)
socket=zqshot$$
[ -n "${KEEP:-}" ] || trap 'tmux -L "$socket" kill-session -t shot 2>/dev/null; rm -rf "$tmp"' EXIT
cp -a "$site" "$tmp/site"
sed -i "s/<?query 'system.model'?>/<?qurey 'system.model'?>/" "$tmp/site/www/status.html"
line=$(grep -n "<?qurey" "$tmp/site/www/status.html" | cut -d: -f1)
cat >"$tmp/init.lua" <<LUA
vim.o.number = true
vim.o.termguicolors = true
vim.o.laststatus = 0
vim.cmd('syntax on')
vim.cmd('highlight NormalFloat guibg=#303030 guifg=#e0e0e0')
vim.cmd('highlight FloatBorder guibg=#303030 guifg=#909090')
vim.cmd('highlight SignColumn guibg=NONE')
vim.cmd('highlight LineNr guifg=#707070')
vim.api.nvim_create_autocmd('VimEnter', {callback = function()
  local client = vim.lsp.start_client({name = 'zqcheck', cmd = {'$zqcheck', '--lsp'}, root_dir = '$tmp/site'})
  vim.lsp.buf_attach_client(0, client)
  vim.wait(5000, function() return #vim.diagnostic.get(0) > 0 end, 20)
  vim.api.nvim_win_set_cursor(0, {$line, 35})
  vim.diagnostic.open_float({scope = 'cursor', border = 'single'})
end})
LUA
tmux -L "$socket" -f /dev/null new-session -d -s shot -x 104 -y 15 \
    "cd '$tmp/site' && TERM=xterm-256color nvim --clean -n -u '$tmp/init.lua' www/status.html"
sleep 3
tmux -L "$socket" capture-pane -e -p -t shot >"$tmp/screen.ans"
python3 - "$tmp/screen.ans" "$tmp/screen.html" <<'PY'
import html, re, sys
base = ["#000000", "#cd0000", "#00cd00", "#cdcd00", "#0000ee", "#cd00cd", "#00cdcd", "#e5e5e5",
        "#7f7f7f", "#ff0000", "#00ff00", "#ffff00", "#5c5cff", "#ff00ff", "#00ffff", "#ffffff"]
def color256(n):
    if n < 16: return base[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return "#%02x%02x%02x" % (steps[n // 36], steps[n // 6 % 6], steps[n % 6])
    v = 8 + (n - 232) * 10
    return "#%02x%02x%02x" % (v, v, v)
out, fg, bg, bold, rev = [], None, None, False, False
for line in open(sys.argv[1], encoding="utf-8", errors="replace").read().rstrip("\n").split("\n"):
    row = []
    for part in re.split(r"(\x1b\[[0-9;]*m)", line):
        m = re.match(r"\x1b\[([0-9;]*)m", part)
        if not m:
            if part:
                f, b = (bg or "#1e1e1e", fg or "#d0d0d0") if rev else (fg or "#d0d0d0", bg)
                style = "color:%s;%s%s" % (f, "background:%s;" % b if b else "", "font-weight:bold;" if bold else "")
                row.append('<span style="%s">%s</span>' % (style, html.escape(part)))
            continue
        codes = [int(c) if c else 0 for c in m.group(1).split(";")]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0: fg, bg, bold, rev = None, None, False, False
            elif c == 1: bold = True
            elif c == 22: bold = False
            elif c == 7: rev = True
            elif c == 27: rev = False
            elif 30 <= c <= 37: fg = base[c - 30]
            elif 90 <= c <= 97: fg = base[c - 90 + 8]
            elif 40 <= c <= 47: bg = base[c - 40]
            elif 100 <= c <= 107: bg = base[c - 100 + 8]
            elif c == 39: fg = None
            elif c == 49: bg = None
            elif c in (38, 48) and i + 1 < len(codes):
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    value, i = color256(codes[i + 2]), i + 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    value, i = "#%02x%02x%02x" % tuple(codes[i + 2:i + 5]), i + 4
                else:
                    value = None
                if c == 38: fg = value
                else: bg = value
            i += 1
    out.append("".join(row))
open(sys.argv[2], "w").write(
    '<html><body style="margin:0;background:#1e1e1e"><pre style="margin:6px;font:14px DejaVu Sans Mono;'
    'line-height:17px;color:#d0d0d0">' + "\n".join(out) + "</pre></body></html>")
PY
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=880,270 \
    --screenshot="$tmp/screen.png" "file://$tmp/screen.html" >/dev/null 2>&1
pngquant --force --output docs/editor-finding.png 16 "$tmp/screen.png"
echo "docs/editor-finding.png: $(stat -c %s docs/editor-finding.png) bytes"
