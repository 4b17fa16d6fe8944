#!/bin/sh
# The program runs a review fixtures document only from a file and folder
# that its own user owns and no one else may write. Checks that each PATH
# given is kept so.
status=0
for path in "$@"; do
  owner=$(stat -c %u "$path") || exit 1
  mode=$(stat -c %a "$path")
  if [ "$owner" != "$(id -u)" ]; then
    echo "$path: owned by uid $owner, not by $(id -u)" >&2
    status=1
  elif [ $((0$mode & 022)) -ne 0 ]; then
    echo "$path: mode $mode lets others write it (chmod go-w '$path')" >&2
    status=1
  fi
done
exit $status
