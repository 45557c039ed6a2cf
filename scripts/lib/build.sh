# Configures and builds one build folder. The compiler's output goes to
# DIR.log and is shown only when the build fails.
#   velmora_build DIR [CMAKE-ARGS...]         everything, warnings as errors (tests, CI)
#   velmora_build_player DIR [CMAKE-ARGS...]  only the player and its modules; a
#                                             warning from a newer compiler stays a warning
velmora_build() {
  local dir=$1
  shift
  velmora_build_targets "$dir" all -DVELMORA_WERROR=ON "$@"
}

velmora_build_player() {
  local dir=$1
  shift
  velmora_build_targets "$dir" velmora -DVELMORA_WERROR=OFF "$@"
}

# velmora_build_targets DIR TARGET [CMAKE-ARGS...]
velmora_build_targets() {
  local dir=$1 target=$2
  shift 2
  local log="$dir.log"
  echo "Building in $dir ..." >&2
  if ! { cmake -S "$VELMORA_ROOT" -B "$dir" "$@" &&
         cmake --build "$dir" --target "$target" -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "The build failed; its output is above and in $log." >&2
    return 1
  fi
}
