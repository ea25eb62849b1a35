#!/bin/bash
# SPDX-License-Identifier: MIT
# A real editor on zqcheck --lsp: headless Neovim, its own LSP client, opens a
# page of the example site with a misspelt command, and the diagnostic it
# received is read back from it. Skips where there is no nvim.
set -u
: "${ZQCHECK:?}" "${ZQ_SITE:?}"
command -v nvim >/dev/null || { echo "nvim is not installed: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -a "$ZQ_SITE" "$tmp/site"
sed -i "s/<?query 'system.model'?>/<?qurey 'system.model'?>/" "$tmp/site/www/status.html"
cat >"$tmp/client.lua" <<'LUA'
local client = vim.lsp.start_client({name = 'zqcheck', cmd = {os.getenv('ZQCHECK'), '--lsp'},
                                     root_dir = os.getenv('SITE')})
vim.lsp.buf_attach_client(0, client)
vim.wait(10000, function() return #vim.diagnostic.get(0) > 0 end, 20)
local lines = {}
for _, d in ipairs(vim.diagnostic.get(0)) do
  table.insert(lines, string.format('%d:%d: %s [%s] %s', d.lnum + 1, d.col + 1, d.message, d.code, d.source))
end
vim.fn.writefile(lines, os.getenv('OUT'))
vim.cmd('qall!')
LUA
SITE=$tmp/site OUT=$tmp/diagnostics timeout 60 nvim --headless --clean -n -c "luafile $tmp/client.lua" \
    "$tmp/site/www/status.html" >"$tmp/nvim.log" 2>&1
at=$(awk '{ i = index($0, "<?qurey"); if (i) { print NR ":" i; exit } }' "$tmp/site/www/status.html")
want="$at: unknown command 'qurey'; did you mean 'query'? [syntax] zqcheck"
got=$(cat "$tmp/diagnostics" 2>/dev/null)
if [ "$got" != "$want" ]; then
    echo "FAIL: Neovim received"
    echo "${got:-nothing}"
    echo "expected"
    echo "$want"
    cat "$tmp/nvim.log"
    exit 1
fi
echo "nvim: the diagnostic arrived"
