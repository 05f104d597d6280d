#include "host/bundle/bundle_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "host/model/host_error.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/sha256.hpp"

namespace host {
namespace {

constexpr std::array<const char*, 5> kKinds = {"results", "file", "hyperparameters", "module", "build_facts"};

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// What an entry that is no regular file is, for the refusal.
std::string entry_type_name(mode_t type) {
  switch (type) {
    case AE_IFLNK:
      return "a symbolic link";
    case AE_IFCHR:
      return "a character device";
    case AE_IFBLK:
      return "a block device";
    case AE_IFDIR:
      return "a folder";
    case AE_IFIFO:
      return "a fifo";
    case AE_IFSOCK:
      return "a socket";
    default:
      return "not a regular file";
  }
}

bool has_dot_dot_part(const std::string& name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// The kind and digest of a "kind/digest" name, or nothing.
std::optional<std::pair<std::string, std::string>> split_entry_name(const std::string& name) {
  const std::size_t slash = name.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string kind = name.substr(0, slash);
  const std::string digest = name.substr(slash + 1);
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end() || !is_sha256_hex(digest)) return std::nullopt;
  return std::make_pair(kind, digest);
}

void write_private_file(const std::string& path, const std::string& bytes, const std::string& shown) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw HostError(shown + ": cannot make its copy: " + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) {
      const int error = errno;
      ::close(fd);
      throw HostError(shown + ": cannot write its copy: " + std::strerror(error));
    }
    written += static_cast<std::size_t>(step);
  }
  if (::close(fd) != 0) throw HostError(shown + ": cannot write its copy: " + std::strerror(errno));
}

}  // namespace

std::string bundled_path(const PrivateFolder& folder, const std::string& kind, const std::string& digest) {
  return folder.file(kind + "-" + digest);
}

ReadBundle read_bundle(const std::string& bundle, const PrivateFolder& folder, std::uint64_t cap) {
  const std::string named = printable_text(bundle);
  struct stat status {};
  if (::stat(bundle.c_str(), &status) != 0)
    throw HostError(named + ": cannot read the bundle: " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw HostError(named + ": the bundle is not a regular file");

  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) throw HostError(named + ": cannot read the bundle: out of memory");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), bundle.c_str(), 1 << 16) != ARCHIVE_OK) {
    throw HostError(named + ": not a bundle: " + printable_text(archive_error_string(reader.get())));
  }

  std::optional<std::string> manifest_text;
  std::set<std::string> present;
  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status_code = archive_read_next_header(reader.get(), &entry);
    if (status_code == ARCHIVE_EOF) break;
    if (status_code != ARCHIVE_OK) {
      throw HostError(named + ": not a bundle: " + printable_text(archive_error_string(reader.get())));
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const std::string shown = fmt::format("{}: entry {}", named, printable_text(name));
    if (name.empty()) throw HostError(named + ": an entry without a name");
    if (name.front() == '/') throw HostError(shown + ": an absolute name");
    if (has_dot_dot_part(name)) throw HostError(shown + ": a name with a \"..\" part");
    if (archive_entry_hardlink(entry) != nullptr) throw HostError(shown + ": a hard link");
    if (archive_entry_filetype(entry) != AE_IFREG) {
      throw HostError(shown + ": " + entry_type_name(archive_entry_filetype(entry)) + ", not a regular file");
    }
    const bool manifest = name == kManifestEntry;
    const auto kind_digest = split_entry_name(name);
    if (!manifest && !kind_digest) throw HostError(shown + ": not an entry of a bundle");
    if (!present.insert(name).second) throw HostError(shown + ": the entry is given twice");
    if (archive_entry_size_is_set(entry) != 0 &&
        (archive_entry_size(entry) < 0 || static_cast<std::uint64_t>(archive_entry_size(entry)) > cap ||
         total + static_cast<std::uint64_t>(archive_entry_size(entry)) > cap)) {
      throw HostError(fmt::format("{}: {} bytes, beyond the input cap of {} bytes (for an entry and for all)", shown,
                                  archive_entry_size(entry), cap));
    }
    std::string bytes;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
      const la_ssize_t read = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (read == 0) break;
      if (read < 0) throw HostError(shown + ": cannot read it: " + printable_text(archive_error_string(reader.get())));
      total += static_cast<std::uint64_t>(read);
      if (total > cap) throw HostError(fmt::format("{}: the entries pass the input cap of {} bytes", shown, cap));
      bytes.append(buffer.data(), static_cast<std::size_t>(read));
    }
    if (manifest) {
      manifest_text = std::move(bytes);
      continue;
    }
    const auto& [kind, digest] = *kind_digest;
    if (sha256_hex(bytes) != digest) {
      throw HostError(shown + ": its bytes have SHA-256 " + sha256_hex(bytes) + ", not the digest its name says");
    }
    write_private_file(bundled_path(folder, kind, digest), bytes, shown);
  }
  if (!manifest_text) throw HostError(named + ": not a bundle: it has no " + kManifestEntry);
  ReadBundle read;
  try {
    read.manifest = parse_manifest(*manifest_text);
  } catch (const HostError& error) {
    throw HostError(named + ": " + error.what());
  }
  const auto require = [&](const std::string& kind, const std::string& digest) {
    if (present.count(entry_name(kind, digest)) == 0) {
      throw HostError(named + ": the manifest lists " + entry_name(kind, digest) + ", which the bundle lacks");
    }
  };
  for (const std::string& digest : read.manifest.results) require("results", digest);
  for (const auto& [file, digest] : read.manifest.files) require("file", digest);
  for (const std::string& digest : read.manifest.hyperparameters) require("hyperparameters", digest);
  require("module", read.manifest.module);
  if (read.manifest.build_facts) {
    require("build_facts", *read.manifest.build_facts);
    // Beside the module, as a build writes them.
    const std::string beside = bundled_path(folder, "module", read.manifest.module) + ".json";
    if (::rename(bundled_path(folder, "build_facts", *read.manifest.build_facts).c_str(), beside.c_str()) != 0) {
      throw HostError(named + ": cannot place the module's build facts: " + std::strerror(errno));
    }
  }
  return read;
}

}  // namespace host
