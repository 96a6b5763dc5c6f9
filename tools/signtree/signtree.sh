#!/usr/bin/env bash
# Rebuilds the signed manifest of an update server's download folder after its
# files changed: "Emoticons.sha256" lists the SHA-256 of every file below the
# folder (count file, catalogue, every preview) with its path relative to the
# folder, as sha256sum writes it, and "Emoticons.sha256.minisig" is its minisign
# signature. A program whose Config.ini names the matching public key in
# "UpdateKey=" accepts only the files listed there.
#
#   tools/signtree/signtree.sh [-s SECRET_KEY_FILE] DOWNLOAD_FOLDER
#
# -s  the minisign secret key (default: minisign's own, ~/.minisign/minisign.key;
#     minisign asks for its password when it has one)
set -euo pipefail

KEY=""
while getopts "s:" opt; do
  case "$opt" in
    s) KEY="$OPTARG" ;;
    *) echo "usage: $0 [-s SECRET_KEY_FILE] DOWNLOAD_FOLDER" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: $0 [-s SECRET_KEY_FILE] DOWNLOAD_FOLDER" >&2; exit 2; }
[ -z "$KEY" ] || KEY="$(cd "$(dirname "$KEY")" && pwd)/$(basename "$KEY")"
command -v minisign >/dev/null || { echo "signtree: minisign is not installed (scripts/deps installs it)" >&2; exit 1; }
cd "$1"

# The program refuses names that sha256sum would have to escape.
if find . -type f \( -name '*\\*' -o -name $'*\n*' \) | grep -q .; then
  echo "signtree: a file name holds a backslash or a line break" >&2
  exit 1
fi

tmp="$(mktemp Emoticons.sha256.XXXXXX)"
trap 'rm -f "$tmp"' EXIT
find . -type f ! -name Emoticons.sha256 ! -name Emoticons.sha256.minisig ! -name "$tmp" -printf '%P\0' |
  LC_ALL=C sort -z | xargs -0 -r sha256sum -- >"$tmp"
chmod 644 "$tmp"
mv "$tmp" Emoticons.sha256
trap - EXIT
minisign -S ${KEY:+-s "$KEY"} -m Emoticons.sha256 >/dev/null
echo "signed $(wc -l <Emoticons.sha256) files in $(pwd)/Emoticons.sha256"
