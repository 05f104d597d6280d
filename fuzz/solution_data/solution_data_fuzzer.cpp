// Fuzzes the certificate decoder.  A text is either rejected with a
// SolutionDataFormatError that names "struct SolutionData", or accepted; an
// accepted certificate survives its writer: written out and read back, it
// has the same keyed form.  No other exception may leave the decoder.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_contract.hpp"
#include "host/formats/solution_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  host::SolutionData certificate;
  try {
    certificate = host::parse_solution_data(text);
  } catch (const host::SolutionDataFormatError& error) {
    fuzz::require(std::string_view(error.what()).find("struct SolutionData") != std::string_view::npos,
                  "a rejection names the expected form:", error.what());
    return 0;
  }
  const nlohmann::ordered_json written = host::solution_data_json(certificate);
  host::SolutionData again;
  try {
    again = host::parse_solution_data(written.dump());
  } catch (const host::SolutionDataFormatError& error) {
    fuzz::violated("the writer's text is read back:", error.what());
  }
  fuzz::require(host::solution_data_json(again) == written, "writing and reading back keeps the certificate");
  return 0;
}
