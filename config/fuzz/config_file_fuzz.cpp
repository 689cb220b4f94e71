// The configuration file over arbitrary bytes: loading must not crash; a file that loads must
// render to text that loads to the same settings and renders the same again.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quvar/config/config.hpp"

using namespace quvar;
namespace fs = std::filesystem;

namespace {

fs::path scratch() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "quvar-fuzz-config-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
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
