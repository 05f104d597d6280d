// A replay's agreement lines: the run each names, whether it agreed, and
// each disagreement in words; a line that is none names its place.
#include "host/results/replay_agreement.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/model/host_error.hpp"

namespace {

TEST(ReplayAgreementTest, ReadsEachRunsIndexAgreementAndMismatchesInWords) {
  std::istringstream in(
      "{\"index\": 3, \"agrees\": false, \"mismatches\": [{\"field\": \"fuel_used\", \"certificate\": \"1\", "
      "\"this_run\": \"2\"}], \"seed\": \"5e\"}\n\n{\"index\": 4, \"agrees\": true, \"mismatches\": []}\n");
  const auto agreements = host::read_replay_agreements(in, "replay.jsonl");
  ASSERT_EQ(agreements.size(), 2u);
  EXPECT_EQ(agreements[0].mismatches, std::vector<std::string>{"fuel_used: certificate 1, this run 2"});
  EXPECT_EQ(agreements[0].seed, "5e");
  EXPECT_EQ(agreements[1].origin, "replay.jsonl:3");
}

TEST(ReplayAgreementTest, RefusesALineWithoutItsRunOrVerdictNamingIt) {
  for (const std::string text :
       {"{\"index\": -1, \"agrees\": true}", "{\"index\": 1}",
        "{\"index\": 1, \"agrees\": false, \"mismatches\": [{\"certificate\": \"1\"}]}", "[1]", "{\"index\": 1, "}) {
    std::istringstream in("\n" + text + "\n");
    try {
      host::read_replay_agreements(in, "replay.jsonl");
      ADD_FAILURE() << text;
    } catch (const host::HostError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("replay.jsonl:2: ", 0), 0u) << error.what();
    }
  }
}

}  // namespace
