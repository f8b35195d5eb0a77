# What scripts/darwin/mac-shell-check must find, and must not, in a script for macOS's bash 3.2: each
# line that ends in "# newer" uses what only a later bash has; no other line does. Never run.
# shellcheck disable=all
set -euo pipefail
mapfile -t lines < <(ls) # newer
readarray -t lines < file # newer
echo "${name,,}" # newer
echo ${name^} # newer
declare -A table # newer
local -n reference=name # newer
declare -g global=1 # newer
[[ -v FOO ]] && echo set # newer
[ -v FOO ] # newer
command |& tee log # newer
command &>>log # newer
exec {descriptor}>file # newer
echo "${name@Q}" # newer
echo "${items[-1]}" # newer
echo "$EPOCHSECONDS" # newer
printf '%(%F)T\n' -1 # newer
echo $'caf\u00e9' # newer
read -r -t 0.5 answer # newer
read -r -e -i default answer # newer
shopt -s globstar # newer
wait -n # newer
case $name in a) echo a ;& b) echo b ;; esac # newer
local - # newer
exec program "$@" # newer
for item in "${empty[@]}"; do :; done # newer

# What bash 3.2 has, and what only looks like what it lacks.
empty=()
items=(a b)
echo "${#empty[@]}" "${#name}" "$#" "${!items[@]}" "${items[@]}"
[ ${#empty[@]} -gt 0 ] && printf '%s\n' "${empty[@]}"
echo ${empty[@]+"${empty[@]}"} ${1+"$@"}
relay() { printf '%s\n' "$@"; }
relay "$name"
if [[ $name =~ ^[0-9]+(\.[0-9]+){0,2}$ ]]; then echo "${BASH_REMATCH[0]}"; fi
echo 'mapfile ${name,,} |& declare -A' "mapfile |& ;& wait -n" # mapfile ${name,,} |&
read -r -a words <<<"$name"
cat <<'EOF'
mapfile -t lines ${name,,} "$@" |& ;&
EOF
printf '%s\n' "${name:-a,b}" "${name/#a/b}" "${name//\//_}" "${name:0:1}"
IFS= read -r line || true
read -r -t 5 line < <(grep -i pattern file)
read -r -p "Nom ? " -a items
declare -a list=(a) && local -r fixed=1 && declare -i count=0 && declare -x exported=1
shopt -s nullglob
