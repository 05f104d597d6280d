#include "host/bundle/bundle_pack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "host/batch/line_claims.hpp"
#include "host/batch/line_file.hpp"
#include "host/bundle/bundle_manifest.hpp"
#include "host/certify/run_certificate.hpp"
#include "host/model/host_error.hpp"
#include "host/model/input_source.hpp"
#include "host/model/output_guard.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/sha256.hpp"
#include "host/model/whole_file.hpp"
#include "host/model/write_error.hpp"
#include "host/module_file/module_build_facts.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

struct ArchiveCloser {
  void operator()(archive* writer) const { archive_write_free(writer); }
};

std::string read_capped(const std::string& path, const std::string& what, std::uint64_t cap) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HostError(printable_text(path) + ": cannot read " + what);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw HostError(printable_text(path) + ": cannot read " + what);
  std::string bytes = std::move(text).str();
  if (bytes.size() > cap)
    throw HostError(fmt::format("{}: {} is beyond the input cap of {} bytes", printable_text(path), what, cap));
  return bytes;
}

class TarWriter {
 public:
  TarWriter(std::FILE* file, const std::string& shown) : shown_(shown), writer_(archive_write_new()) {
    if (!writer_) throw HostError(shown_ + ": cannot write the bundle: out of memory");
    archive_write_set_format_pax_restricted(writer_.get());
    archive_write_add_filter_gzip(writer_.get());
    if (archive_write_open_FILE(writer_.get(), file) != ARCHIVE_OK) fail();
  }

  void add(const std::string& name, const std::string& bytes) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    // The same lines give the same bundle, byte for byte.
    archive_entry_set_mtime(entry.get(), 0, 0);
    if (archive_write_header(writer_.get(), entry.get()) != ARCHIVE_OK) fail();
    if (!bytes.empty() && archive_write_data(writer_.get(), bytes.data(), bytes.size()) < 0) fail();
  }

  void close() {
    if (archive_write_close(writer_.get()) != ARCHIVE_OK) fail();
  }

 private:
  [[noreturn]] void fail() {
    throw WriteError(shown_ + ": cannot write: " + printable_text(archive_error_string(writer_.get())));
  }

  std::string shown_;
  std::unique_ptr<archive, ArchiveCloser> writer_;
};

}  // namespace

int run_pack(const PackRequest& request, std::FILE* out) {
  OutputPlan guard;
  for (const std::string& results : request.results) guard.inputs.push_back({"the result file", results});
  guard.inputs.push_back({"--module", request.module_path});
  guard.outputs = {{"-o", request.out}};
  guard_outputs(guard);

  BundleManifest manifest;
  std::map<std::string, std::string> entries;  // name -> bytes, in name order
  std::optional<std::string> module_sha256;
  std::string line_module;
  std::set<std::string> hyperparameter_digests;
  const LineFileRoot root(request.root);
  std::size_t line_count = 0;
  for (const std::string& results : request.results) {
    const std::string text = read_capped(results, "the result file", request.cap);
    std::istringstream lines(text);
    std::string line_text;
    for (std::uint64_t number = 1; std::getline(lines, line_text); ++number) {
      if (line_text.find_first_not_of(" \t\r") == std::string::npos) continue;
      const std::string place = fmt::format("{}:{}", printable_text(results), number);
      Json line;
      SolutionData certificate;
      try {
        line = Json::parse(line_text);
        certificate = certificate_of_line(line);
        check_line_claims(line);
      } catch (const Json::exception&) {
        throw HostError(place + ": not a JSON result line");
      } catch (const std::exception& error) {
        throw HostError(place + ": " + error.what());
      }
      ++line_count;
      if (module_sha256 && *module_sha256 != certificate.module_sha256) {
        throw HostError(place + ": module_sha256 " + certificate.module_sha256 + " is not the other lines' " +
                        *module_sha256 + "; a bundle holds the runs of one module");
      }
      module_sha256 = certificate.module_sha256;
      if (const auto module = line.find("module"); module != line.end() && module->is_string()) {
        line_module = module->get<std::string>();
      }
      if (certificate.hyperparameters_sha256) hyperparameter_digests.insert(*certificate.hyperparameters_sha256);
      if (certificate.generated_track) continue;
      const auto file = line.find("file");
      if (file == line.end() || !file->is_string()) {
        throw HostError(place + ": the challenge was not generated and the line names no file");
      }
      const std::string name = file->get<std::string>();
      if (manifest.files.count(name) != 0) continue;
      std::string bytes;
      try {
        const std::string resolved = root.resolve(name).string();
        guard.inputs.push_back({"the challenge file", resolved});
        bytes = read_capped(resolved, "the challenge file", request.cap);
      } catch (const HostError& error) {
        throw HostError(place + ": " + error.what());
      }
      const std::string digest = sha256_hex(bytes);
      manifest.files[name] = digest;
      entries[entry_name("file", digest)] = std::move(bytes);
    }
    const std::string digest = sha256_hex(text);
    manifest.results.push_back(digest);
    entries[entry_name("results", digest)] = text;
  }
  if (line_count == 0) throw HostError("no result lines to pack");

  for (const std::string& text : request.hyperparameter_texts) {
    const std::string digest = sha256_hex(text);
    if (hyperparameter_digests.count(digest) == 0) {
      throw HostError("a hyperparameter text given has SHA-256 " + digest + ", which no line holds");
    }
    if (entries.emplace(entry_name("hyperparameters", digest), text).second) manifest.hyperparameters.push_back(digest);
  }
  for (const std::string& digest : hyperparameter_digests) {
    if (entries.count(entry_name("hyperparameters", digest)) == 0) {
      throw HostError("the lines hold hyperparameters_sha256 " + digest +
                      ": give its text (--hyperparameters or --hyperparameters-file)");
    }
  }

  const std::string module_path = request.module_path.empty() ? line_module : request.module_path;
  if (module_path.empty()) throw HostError("the lines name no module: give it with --module");
  const std::string module_bytes = read_capped(module_path, "the module", request.cap);
  const std::string module_digest = sha256_hex(module_bytes);
  if (module_digest != *module_sha256) {
    throw HostError(printable_text(module_path) + ": the module has SHA-256 " + module_digest +
                    ", the lines' module_sha256 is " + *module_sha256 + ": it is not the module that made them");
  }
  manifest.module = module_digest;
  entries[entry_name("module", module_digest)] = module_bytes;
  if (read_module_build_facts(module_path)) {
    const std::string facts = read_capped(build_facts_path(module_path), "the module's build facts", request.cap);
    manifest.build_facts = sha256_hex(facts);
    entries[entry_name("build_facts", *manifest.build_facts)] = facts;
  }

  // Now that every input is known: the bundle replaces none of them.
  guard.inputs.push_back({"the module", module_path});
  guard_outputs(guard);
  WholeFile bundle(request.out);
  TarWriter tar(bundle.open(), printable_text(request.out));
  tar.add(kManifestEntry, manifest_json(manifest).dump(2) + "\n");
  for (const auto& [name, bytes] : entries) tar.add(name, bytes);
  tar.close();
  bundle.finish();
  fmt::print(out, "pack: {} result line(s), {} file(s), {} hyperparameter text(s), module {}{} in {}\n", line_count,
             manifest.files.size(), manifest.hyperparameters.size(), module_digest,
             manifest.build_facts ? " with its build facts" : "", printable_text(request.out));
  return 0;
}

}  // namespace host
