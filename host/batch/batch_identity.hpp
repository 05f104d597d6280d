// The identity of a batch: what makes two result lines results of the same
// batch, so that the shards of one batch merge and lines of different
// batches never mix.
//
// It is the SHA-256 (hex) of one canonical JSON text holding everything that
// decides which runs a batch has and what each run yields: the module file's
// digest, the plan (the tracks in order, or the files by name and content
// digest; the seeds per track or file; the base seed), the total number of
// runs, and every option that changes a run's result (fuel budget,
// hyperparameter text, memory limit, what a refused allocation does, the
// time limit).  How a
// batch is carried out is provenance and left out: --jobs, --shard, --out,
// the machine and the time.  An option that changes results is added in
// batch_identity_text, and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/batch/bench.hpp"

namespace host {

// The canonical text the identity is the digest of (for messages and tests).
// `module_sha256` is the module file's digest; `files` are the challenge
// files of a file batch in plan order (empty for generated tracks); the
// request gives everything else.  Reads every file to take its digest; a
// HostError names one that cannot be read.
std::string batch_identity_text(const BenchRequest& request, const std::string& module_sha256,
                                const std::vector<BatchFile>& files, std::uint64_t batch_runs);

// SHA-256 hex of batch_identity_text: the `batch_id` of every result line.
std::string compute_batch_id(const BenchRequest& request, const std::string& module_sha256,
                             const std::vector<BatchFile>& files, std::uint64_t batch_runs);

}  // namespace host
