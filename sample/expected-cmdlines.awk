# Writes, for a boot manifest, the module list that the sample kernel
# compares with the module information record: one line per program or
# module, "<kind> <command line>", programs (kernel 1, pager0 2, roottask 3)
# first, then the other modules (0), each group in manifest order, as the
# loader orders the record. The command line is what follows a "--" word,
# else the module's name (name=, else the file's base name), as the image
# tool has it.
{
  line = $0
  if (match(line, /(^|[ \t])#/))
    line = substr(line, 1, RSTART - 1)
  n = split(line, w, /[ \t]+/)
  first = w[1] == "" ? 2 : 1
  kind = w[first] == "kernel" ? 1 : w[first] == "pager0" ? 2 : w[first] == "roottask" ? 3 : w[first] == "module" ? 0 : -1
  if (kind < 0)
    next
  file = w[first + 1]
  name = file
  sub(/.*\//, "", name)
  cl = ""
  has_cl = 0
  for (i = first + 2; i <= n; i++) {
    if (w[i] == "--") {
      has_cl = 1
      break
    }
    if (w[i] ~ /^name=/)
      name = substr(w[i], 6)
  }
  if (has_cl && match(line, /[ \t]--([ \t]|$)/)) {
    cl = substr(line, RSTART + RLENGTH)
    sub(/^[ \t]+/, "", cl)
    sub(/[ \t]+$/, "", cl)
  } else
    cl = name
  if (kind)
    progs[np++] = kind " " cl
  else
    mods[nm++] = kind " " cl
}
END {
  for (i = 0; i < np; i++)
    print progs[i]
  for (i = 0; i < nm; i++)
    print mods[i]
}
