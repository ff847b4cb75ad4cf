# Sourced by tools/fetch-*: a download into the shared cache that several
# builds or tests may start at once. One fetch runs at a time per folder,
# and each file lands by rename, so a reader sees a file whole or not at all.

# fetch_lock DIR: creates DIR and holds its lock until the script exits.
fetch_lock() {
  mkdir -p "$1"
  exec 9>"$1/.fetch.lock"
  flock 9
}

# fetch_put SRC DEST: copies SRC to DEST through a temporary beside it.
fetch_put() {
  cp "$1" "$2.part.$$"
  mv -f "$2.part.$$" "$2"
}
