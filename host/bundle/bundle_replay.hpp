// `sat-host replay BUNDLE` and `verify --bundle BUNDLE`: the bundle is read
// into a private folder (host/bundle/bundle_reader.hpp) and its runs are
// replayed from there, whatever the machine and its folders: every input
// comes from the bundle.  The module is the reader's own (`module_path`):
// when its digest is not the bundle's, the replay stops naming both digests
// and both modules' build facts, unless `any_module` (compare the runs all
// the same) or `trust_bundled_module` (load the bundle's module: the
// sender's code runs).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/batch/replay.hpp"

namespace host {

struct BundleReplayRequest {
  std::string bundle;
  ReplayRequest replay;  // module_path, sample, jobs, out, timeout, ...: as for a results file
  bool trust_bundled_module = false;
  std::uint64_t cap = 0;  // the input cap on every entry and their total
};

// The exit status of the replay; a HostError (status 2) for a bundle that is
// refused or a module that is not the bundle's.
int run_bundle_replay(const BundleReplayRequest& request, std::FILE* out);

// Whether `path` is a bundle rather than a results file: its first bytes are
// those of a compressed stream (a results file is JSON text).
bool looks_like_bundle(const std::string& path);

}  // namespace host
