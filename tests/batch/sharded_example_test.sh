#!/usr/bin/env bash
# The sharded example script over a tiny batch must print exactly the summary
# of the same batch run unsharded (wall-clock columns left out).
set -euo pipefail
sat_host=$1
script=$2
batch=(--num-variables 20 --ratios 3.5:4.5:0.5 --seeds 3)

merged=$(SAT_HOST=$sat_host SHARDS=3 REPORT_OPTIONS=--no-times "$script" "${batch[@]}")
whole=$("$sat_host" bench "${batch[@]}" --no-times --progress none)
expected=$(tail -n "$(wc -l <<<"$merged")" <<<"$whole")
if [[ $merged != "$expected" ]]; then
  echo "sharded summary:"; echo "$merged"
  echo "unsharded summary:"; echo "$expected"
  exit 1
fi
grep -q '^total: 9 runs' <<<"$merged" || { echo "unexpected totals: $merged"; exit 1; }
echo "sharded and unsharded summaries agree"
