#!/usr/bin/env bash
# Gives every pass of a root's scene its textured vehicles in looks the analysis has not seen, so that every pass
# gives an incident; runs until ended with SIGTERM (the render under way stops with it).
#   scene-looks.sh <root> <scenegen program> <scene file>
# The analysis takes an appearance that stood at a place before, more than 30 s ago, for a known one and reports no
# stop there (it remembers for days): the same frames again would give an incident in their first pass only. While a
# pass plays, the next render is made beside the first ("scene.<n>", sharing the frames without a textured vehicle) and
# the link "scene" moved to it; the platform takes the link at the start of a pass ("pass <n> begins" in
# var/log/vuro/capture.log).
set -uo pipefail
root=$1 scenegen=$2 scene_file=$3

if [ ! -L "$root/scene" ]; then
  mv "$root/scene" "$root/scene.0" && ln -s scene.0 "$root/scene"
fi
first_render=$(readlink -f "$root/scene")
passes() {
  local n
  n=$(grep -sc " pass [0-9]* begins" "$root/var/log/vuro/capture.log")
  echo "${n:-0}"
}
looks=0 taken=0 render=0
trap '[ "$render" -gt 0 ] && kill $render 2> /dev/null; exit 0' TERM
while :; do
  looks=$((looks + 1))
  rm -rf "$root/scene.$looks"
  "$scenegen" --looks "$looks" --like "$first_render" "$scene_file" "$root/scene.$looks" > /dev/null &
  render=$!
  if ! wait $render; then
    echo "scene-looks.sh: the scene's looks number $looks could not be rendered; later passes show the last looks" \
         "again" >&2
    exit 1
  fi
  render=0
  # Moved once a pass has begun since the last move: that pass reads the render before, this one is for the next.
  while [ "$(passes)" -le "$taken" ]; do
    sleep 1 &
    wait $!
  done
  ln -sfn "scene.$looks" "$root/scene.next" && mv -T "$root/scene.next" "$root/scene"
  taken=$(passes)
  # A pass recorded from now on reads the new render; the one under way reads the render before at most.
  if [ "$looks" -gt 2 ]; then rm -rf "$root/scene.$((looks - 2))"; fi
done
