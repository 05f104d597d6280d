#!/usr/bin/env bash
# The batch's report job, run after all its array tasks however they ended
# (--dependency=afterany): merges the shards' result files into
# RESULTS/summary.txt (and summary.csv when the tool writes CSV) and the plot
# RESULTS/phase-transition.png.  Exits non-zero, naming the missing runs and
# their shards, when a task did not finish its shard.  Its argument is the
# copy of the batch's settings that submit.sh keeps in the results folder.
set -euo pipefail
config=$1
# shellcheck source-path=SCRIPTDIR source=batch.conf
source "$config"

shopt -s nullglob
shards=("$RESULTS"/shard-*.jsonl)
if ((${#shards[@]} == 0)); then
  echo "no shard files in $RESULTS: did every array task fail before its first run?" >&2
  exit 1
fi
options=("${REPORT_OPTIONS[@]}")
if command -v gnuplot >/dev/null; then
  options+=(--plot "$RESULTS/phase-transition.png")
else
  echo "gnuplot is not installed on this node: no plot" >&2
fi
if "$SAT_HOST" report --help | grep -q -- '--csv'; then
  options+=(--csv "$RESULTS/summary.csv")
fi
status=0
"$SAT_HOST" report "${options[@]}" "${shards[@]}" >"$RESULTS/summary.txt" || status=$?
cat "$RESULTS/summary.txt"
exit "$status"
