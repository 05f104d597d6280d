// sat-host module-info MODULE: what a module file is, without loading it (so
// also for a module of another machine): its SHA-256, the machine it was
// built for, its exports, and the build facts its build wrote beside it
// (MODULE.json), which say how to build the same file again.  Exit status 2
// when the file is not a readable ELF file or its side file is malformed;
// nothing is printed then but the error.
#include <elf.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "host/cli/commands.hpp"
#include "host/cli/usage_error.hpp"
#include "host/model/elf_header.hpp"
#include "host/model/exit_status.hpp"
#include "host/model/sha256.hpp"
#include "host/module_file/module_build_facts.hpp"
#include "host/module_file/module_exports.hpp"

namespace {

std::string file_type(std::uint16_t type) {
  switch (type) {
    case ET_DYN:
      return "shared object";
    case ET_EXEC:
      return "executable";
    case ET_REL:
      return "relocatable object";
    default:
      return "ELF type " + std::to_string(type);
  }
}

std::string line(const std::string& key, const std::string& value, int width) {
  std::string text = key;
  if (static_cast<int>(text.size()) < width) text.append(static_cast<std::size_t>(width) - text.size(), ' ');
  return text + " " + value + "\n";
}

std::string describe_export(const host::ModuleExport& symbol) {
  if (symbol.kind == "function") return symbol.kind;
  return symbol.kind + ", " + std::to_string(symbol.size) + " bytes";
}

// The whole report, or a HostError before any of it is printed.
std::string module_info(const std::string& path) {
  const host::ElfHeader header = host::read_elf_header(path);
  const auto exports = host::module_exports(path);
  const auto facts = host::read_module_build_facts(path);
  std::string sha256;
  try {
    sha256 = host::sha256_file_hex(path);
  } catch (const std::exception& error) {
    throw host::HostError(error.what());
  }

  std::string text;
  text += line("module", path, 12);
  text += line("sha256", sha256, 12);
  text += line("machine",
               host::elf_machine_name(header.machine) + " (ELF " + (header.is_64_bit ? "64" : "32") + "-bit, " +
                   (header.little_endian ? "little" : "big") + "-endian " + file_type(header.type) + ")",
               12);
  text += line("exports", std::to_string(exports.size()), 12);
  for (const auto& symbol : exports) text += "  " + line(symbol.name, describe_export(symbol), 24);
  if (!facts) {
    text += line("build facts", "none (no " + host::build_facts_path(path) + " beside the module)", 12);
    return text;
  }
  text += line("build facts", facts->path, 12);
  for (const auto& [key, value] : facts->facts) text += "  " + line(key, value, 24);
  // A side file left from another build (a module copied over, say) must
  // not pass for this one's.
  for (const auto& [key, value] : facts->facts) {
    if (key == "module_sha256" && value != sha256) {
      text += "  note: these facts describe another build of the module (its sha256 " + value + "), not this file\n";
    }
  }
  return text;
}

}  // namespace

cli::Command register_module_info_command(CLI::App& app) {
  auto path = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "module-info",
      "Print what a module file is, without loading it (a module of any machine): its SHA-256, target machine, "
      "exports and the build facts beside it (MODULE.json) that say how to rebuild the same file");
  command->add_option("MODULE", *path, "The module file")->required()->type_name("PATH");
  return {command, [path] {
            const std::string text = cli::host_errors_as_usage([&] { return module_info(*path); });
            std::fwrite(text.data(), 1, text.size(), stdout);
            return host::kSuccessStatus;
          }};
}
