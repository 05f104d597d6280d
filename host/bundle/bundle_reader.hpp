// Reads a bundle (a compressed tar that `sat-host pack` wrote) into a
// private folder.  A bundle comes from anyone: its entries are read one by
// one into regular files of the folder, each named by its kind and digest,
// and never through an archive's own extraction to disk (which restores
// owners and modes and makes links and device nodes).  Refused, naming the
// entry with its control bytes escaped: an entry that is not a regular file
// (a link, a device, a folder, a fifo), an absolute name or one with a ".."
// part, a name that is no bundle entry, an entry given twice, an entry or a
// total beyond the input cap, and an entry whose bytes do not have the
// digest its name says.  Every entry the manifest lists must be present.
#pragma once

#include <cstdint>
#include <string>

#include "host/bundle/bundle_manifest.hpp"
#include "host/bundle/private_folder.hpp"

namespace host {

struct ReadBundle {
  BundleManifest manifest;
};

// The path in `folder` of the entry of `kind` with `digest`.
std::string bundled_path(const PrivateFolder& folder, const std::string& kind, const std::string& digest);

// A HostError naming the bundle and what is wrong; `cap` bounds every entry
// and their total.
ReadBundle read_bundle(const std::string& bundle, const PrivateFolder& folder, std::uint64_t cap);

}  // namespace host
