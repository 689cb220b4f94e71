// The configuration file over arbitrary bytes: loading must not crash; a file that loads must
// render to text that loads to the same settings and renders the same again.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quvar/config/config.hpp"
#include "support/temp_dir.hpp"

using namespace quvar;
namespace fs = std::filesystem;

namespace {

// In a folder of its own, removed when the process ends.
fs::path scratch() {
  static const quvar::testing::TempDir dir;
  return dir / "config.toml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path path = scratch();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto loaded = config::load_config(path);
  if (!loaded.ok()) return 0;
  auto text = config::render_config(*loaded);
  if (!text.ok()) std::abort();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << *text;
  auto again = config::load_config(path);
  if (!again.ok()) std::abort();
  auto text2 = config::render_config(*again);
  if (!text2.ok() || *text2 != *text) std::abort();
  return 0;
}
