#!/usr/bin/env bash
# Installs the build into a scratch folder and checks the layout a packaged
# program relies on: the program folder with its fragments, help page and
# workspace template, links on PATH, the menu entry and the icon, and tools
# that run from their links.
set -euo pipefail
build=${1:?build folder}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

for f in usr/lib/quenda/quenda usr/lib/quenda/bin/Cuttop.db usr/lib/quenda/bin/Cutbottom.db \
         usr/lib/quenda/quenda-launch usr/bin/quenda usr/bin/quenda-launch usr/bin/quenda-store \
         usr/bin/quenda-siteini usr/lib/quenda/help/index.html \
         usr/lib/quenda/workspace/site.ini usr/lib/quenda/workspace/max.edb \
         usr/share/applications/quenda.desktop usr/share/icons/hicolor/scalable/apps/quenda.svg; do
  [ -e "$root/$f" ] || { echo "missing: $f"; exit 1; }
done
[ "$(readlink -f "$root/usr/bin/quenda")" = "$root/usr/lib/quenda/quenda" ] || { echo "bin/quenda does not lead to the program folder"; exit 1; }
grep -q '^Exec=quenda-launch$' "$root/usr/share/applications/quenda.desktop"
# A Chinese desktop shows the entry in Chinese.
for key in 'Name\[zh_CN\]' 'Comment\[zh_CN\]'; do
  grep -q "^$key=." "$root/usr/share/applications/quenda.desktop" || { echo "the menu entry has no $key"; exit 1; }
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/quenda.desktop" || { echo "the menu entry is not valid"; exit 1; }
fi

# The template opens with the build's key, names the default title's
# display name, and holds an empty queue.
[ "$(env -u QUENDA_SITE_KEY "$root/usr/bin/quenda-siteini" read "$root/usr/lib/quenda/workspace/site.ini")" = "Quenda*0000" ] ||
  { echo "the template's site.ini is not Quenda*0000 under the build's key"; exit 1; }
[ -z "$("$root/usr/bin/quenda-store" list "$root/usr/lib/quenda/workspace/max.edb")" ] ||
  { echo "the template's queue is not empty"; exit 1; }
grep -q '<html lang="zh-CN">' "$root/usr/lib/quenda/help/index.html" || { echo "the help page is not the Chinese one"; exit 1; }

work=$(mktemp -d -p "$root")
"$root/usr/bin/quenda-store" add "$work/max.edb" "http://example/1" >/dev/null
"$root/usr/bin/quenda-store" list "$work/max.edb" | grep -q "http://example/1"
echo "install layout ok"
