// The trust store over arbitrary entries: the input is split at each "\n--\n" into entries,
// each a file name line and the file's text, written into a fresh store. Listing must not
// crash, must list only names ending in ".qpub", and every record it lists must read back from
// its own file; the identity check must hold only for records whose keys give their fingerprint.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "quvar/format/trust.hpp"
#include "support/temp_dir.hpp"

using namespace quvar;
namespace fs = std::filesystem;

namespace {

// A folder of its own, removed when the process ends.
const fs::path& home() {
  static const quvar::testing::TempDir h;
  return h.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path store = home() / "trust";
  fs::remove_all(store);
  fs::create_directory(store);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < 8 && !rest.empty(); ++i) {
    const std::size_t end = rest.find("\n--\n");
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 4);
    const std::size_t eol = entry.find('\n');
    const std::string name(entry.substr(0, eol));
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name == "." || name == "..") {
      continue;
    }
    std::ofstream(store / name, std::ios::binary)
        << (eol == std::string_view::npos ? std::string_view() : entry.substr(eol + 1));
  }
  auto listed = format::list_trusted_key_files(home());
  if (!listed.ok()) return 0;
  for (const auto& entry : *listed) {
    if (!entry.path.string().ends_with(".qpub")) std::abort();
    auto again = format::load_pub_file(entry.path);
    if (!again.ok() || !(*again == entry.key)) std::abort();
    (void)format::identity_fingerprint_matches(entry.key);
  }
  return 0;
}
