# Sourced by the demo realm scripts and the benchmarks' nginx helper.

# Copies the template $1 to $2 with each @NAME@ replaced by the literal value
# of a NAME=value argument: no character of a value (a path with a space, '#'
# or '&', say) means anything to the substitution.
fill_template() {
  local in=$1 out=$2 pair text
  shift 2
  text=$(<"$in")
  for pair in "$@"; do
    text=${text//"@${pair%%=*}@"/"${pair#*=}"}
  done
  printf '%s\n' "$text" >"$out"
}
