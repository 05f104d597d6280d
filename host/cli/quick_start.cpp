#include "host/cli/quick_start.hpp"

namespace cli {

const char* const kQuickStart =
    "sat-host: runs the brenmar SAT solver module on challenges and reports what it did.\n"
    "\n"
    "Quick start (from the project root; ../shared holds the test data):\n"
    "  sat-host solve FILE.cnf                       one DIMACS file (.cnf.xz, .gz, .bz2, .zst too; - reads standard "
    "input)\n"
    "  sat-host solve --format competition FILE.cnf  SAT competition output: s and v lines, exit 10 when satisfied\n"
    "  sat-host verify --cnf FILE.cnf --solution MODEL\n"
    "  sat-host bench --cnf-dir DIR --seeds 5 --out results.jsonl --csv summary.csv\n"
    "  sat-host bench --num-variables 100 --ratios 3.5:5.0:0.25 --seeds 20 --plot plot.png\n"
    "  sat-host report results.jsonl\n"
    "  sat-host replay results.jsonl --sample 20     re-run runs and check each against its line's certificate\n"
    "Every command's options: sat-host COMMAND --help.";

}  // namespace cli
