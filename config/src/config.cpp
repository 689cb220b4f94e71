/*
 * Loads, renders and saves the TOML settings file and describes what went wrong. load_config
 * returns defaults when the file cannot be stat'ed. Otherwise it reads the text as UTF-8, refuses
 * nesting deeper than kMaxNesting before toml++ sees it, parses, and has map_document fill a
 * Config section by section through TableReader. TableReader accepts each section as a table keyed
 * by name or as an array read by position; absent fields keep their defaults. render_config writes
 * every field in the same order map_document reads them, so its output loads back to the same
 * settings. save_config writes that text atomically with owner-only permissions. ConfigFileError
 * records a kind plus only the source, key or reason that kind uses.
 */
#include "quvar/config/config.hpp"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "quvar/common/text_file.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/format/atomic_file.hpp"
#include "quvar/format/json.hpp"
#include "nesting.hpp"

namespace quvar::config {
namespace fs = std::filesystem;

// ---- ConfigFileError -------------------------------------------------------------------------

ConfigFileError ConfigFileError::io(IoError e) {
  // Each factory fills only what its kind prints; the source holds an IoError for Io and a
  // TomlError for Toml and TomlSer.
  ConfigFileError err(Kind::Io);
  err.source_ = ConfigErrorSource{std::move(e)};
  return err;
}
ConfigFileError ConfigFileError::toml(std::string reader_message) {
  ConfigFileError err(Kind::Toml);
  err.source_ = ConfigErrorSource{TomlError{std::move(reader_message)}};
  return err;
}
ConfigFileError ConfigFileError::toml_ser(std::string writer_message) {
  ConfigFileError err(Kind::TomlSer);
  err.source_ = ConfigErrorSource{TomlError{std::move(writer_message)}};
  return err;
}
ConfigFileError ConfigFileError::unknown_key(std::string key) {
  ConfigFileError err(Kind::UnknownKey);
  err.key_ = std::move(key);
  return err;
}
ConfigFileError ConfigFileError::invalid_value(std::string key, std::string message) {
  ConfigFileError err(Kind::InvalidValue);
  err.key_ = std::move(key);
  err.reason_ = std::move(message);
  return err;
}

namespace {
// Empty when there is no source; otherwise the IoError's message or the text from the TOML reader
// or writer.
std::string inner_text(const std::optional<ConfigErrorSource>& src) {
  if (!src) return {};
  if (const auto* io = std::get_if<IoError>(&*src)) return io->message();
  return std::get<TomlError>(*src).text;
}
}  // namespace

std::string ConfigFileError::message() const {
  switch (kind_) {
    case Kind::Io: return "I/O error: " + inner_text(source_);
    case Kind::Toml: return "TOML parse error: " + inner_text(source_);
    case Kind::TomlSer: return "TOML serialize error: " + inner_text(source_);
    case Kind::UnknownKey: return "unknown config key: " + key_;
    case Kind::InvalidValue: return "invalid config value for " + key_ + ": " + reason_;
  }
  return {};
}

// The Io case reads source_ as an IoError unchecked, so an Io error must come from io(), which
// always sets one.
std::string ConfigFileError::variant_name() const {
  switch (kind_) {
    case Kind::Io: return "Io(" + std::get<IoError>(*source_).debug() + ")";
    case Kind::Toml: return "Toml(" + debug_quote(inner_text(source_)) + ")";
    case Kind::TomlSer: return "TomlSer(" + debug_quote(inner_text(source_)) + ")";
    case Kind::UnknownKey: return "UnknownKey(" + debug_quote(key_) + ")";
    case Kind::InvalidValue:
      return "InvalidValue { key: " + debug_quote(key_) + ", message: " + debug_quote(reason_) +
             " }";
  }
  return {};
}

std::optional<ConfigErrorSource> ConfigFileError::source() const { return source_; }

// Only an I/O error whose refused flag is set yields text; every other kind, and an unrefused I/O
// error, gives nullopt.
std::optional<std::string> ConfigFileError::refusal() const {
  const IoError* io = source_ ? std::get_if<IoError>(&*source_) : nullptr;
  if (io == nullptr || !io->refused) return std::nullopt;
  return io->text;
}

// ---- Home directory --------------------------------------------------------------------------

namespace {
// An unset variable and one that is not valid UTF-8 are both treated as absent.
std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !utf8_valid(v)) return std::nullopt;
  return std::string(v);
}
}  // namespace

// QUVAR_HOME is used as it stands when non-empty; an empty one falls through to HOME/.quvar, and
// with neither the folder is .quvar under the working directory.
fs::path home_dir() {
  if (auto home = utf8_env("QUVAR_HOME"); home && !home->empty()) return fs::path(*home);
  if (auto home = utf8_env("HOME")) return fs::path(*home) / ".quvar";
  return fs::path(".") / ".quvar";
}

fs::path config_path() { return home_dir() / "config.toml"; }

Config default_config() { return Config{}; }

// ---- Reading ---------------------------------------------------------------------------------

namespace {

std::string where(const toml::source_region& src) {
  if (src.begin.line == 0) return {};
  return " at line " + std::to_string(src.begin.line) + " column " +
         std::to_string(src.begin.column);
}

// Strings, integers and booleans show their value, so a message reads e.g. "invalid type: string
// \"yes\", expected a boolean for key `defaults.armor`".
std::string kind_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string:
      return "string " + debug_quote(*node.value<std::string>());
    case toml::node_type::integer: return "integer `" + std::to_string(*node.value<std::int64_t>()) + "`";
    case toml::node_type::floating_point: return "floating point";
    case toml::node_type::boolean: return *node.value<bool>() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "value";
  }
}

ConfigFileError wrong_type(const toml::node& node, std::string_view expected, const std::string& key) {
  return ConfigFileError::toml("invalid type: " + kind_text(node) + ", expected " +
                               std::string(expected) + " for key `" + key + "`" +
                               where(node.source()));
}

// Reads the fields of one table, given either as a table (by name) or as an array (by position);
// without a node every field is absent.
class TableReader {
 public:
  TableReader(const toml::node* node, std::string table) : node_(node), table_(std::move(table)) {}

  ConfigResult<void> text(std::string_view name, std::string& out) {
    const toml::node* n = next(name);
    if (n == nullptr) return {};
    if (!n->is_string()) return Err{wrong_type(*n, "a string", dotted(name))};
    out = *n->value<std::string>();
    return {};
  }

  ConfigResult<void> boolean(std::string_view name, bool& out) {
    const toml::node* n = next(name);
    if (n == nullptr) return {};
    if (!n->is_boolean()) return Err{wrong_type(*n, "a boolean", dotted(name))};
    out = *n->value<bool>();
    return {};
  }

  // Only TOML integers from 0 to the largest U are taken; 70000 for a u16 field gives "invalid
  // value: integer `70000`, expected u16 for key `playground.port`".
  template <class U>
  ConfigResult<void> number(std::string_view name, U& out) {
    const toml::node* n = next(name);
    if (n == nullptr) return {};
    static_assert(std::is_unsigned_v<U>);
    // Any size other than 2 or 4 is labelled u64.
    const char* expected = sizeof(U) == 2 ? "u16" : sizeof(U) == 4 ? "u32" : "u64";
    if (!n->is_integer()) return Err{wrong_type(*n, expected, dotted(name))};
    const std::int64_t v = *n->value<std::int64_t>();
    // The negative check comes first, so the cast to uint64 only sees non-negative values.
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max())
      return Err{ConfigFileError::toml("invalid value: integer `" + std::to_string(v) +
                                       "`, expected " + expected + " for key `" + dotted(name) +
                                       "`" + where(n->source()))};
    out = static_cast<U>(v);
    return {};
  }

 private:
  // index_ advances on every call, even when the section is missing or a table, so the n-th field
  // read takes array element n. Reads must therefore stay in the order render_config writes, and
  // an array that is too short leaves the later fields absent.
  const toml::node* next(std::string_view name) {
    const std::size_t index = index_++;
    if (node_ == nullptr) return nullptr;
    if (const auto* t = node_->as_table()) return t->get(name);
    const auto* a = node_->as_array();
    return (a != nullptr && index < a->size()) ? a->get(index) : nullptr;
  }
  std::string dotted(std::string_view name) const { return table_ + "." + std::string(name); }

  const toml::node* node_;
  std::string table_;
  std::size_t index_ = 0;
};

// The reader of one section; a missing section reads as all fields absent.
ConfigResult<TableReader> section(const toml::table& doc, const std::string& name) {
  const toml::node* n = doc.get(name);
  // A section given as anything but a table or array is a type error keyed by the section name
  // alone, e.g. "expected a table for key `security`".
  if (n != nullptr && !n->is_table() && !n->is_array()) return Err{wrong_type(*n, "a table", name)};
  return TableReader(n, name);
}

// Fields are read only by name or position, so keys not named here are not looked at. The first
// error stops the mapping, and fields already read are dropped with the partial Config.
ConfigResult<Config> map_document(const toml::table& doc) {
  Config cfg;
  QUVAR_TRY(TableReader defaults, section(doc, "defaults"));
  QUVAR_CHECK(defaults.text("suite", cfg.defaults.suite));
  QUVAR_CHECK(defaults.text("provider", cfg.defaults.provider));
  QUVAR_CHECK(defaults.boolean("armor", cfg.defaults.armor));
  QUVAR_CHECK(defaults.text("color", cfg.defaults.color));

  QUVAR_TRY(TableReader security, section(doc, "security"));
  QUVAR_CHECK(security.boolean("require_signature", cfg.security.require_signature));
  QUVAR_CHECK(security.boolean("allow_mock", cfg.security.allow_mock));
  QUVAR_CHECK(security.number("kdf_memory", cfg.security.kdf_memory));
  QUVAR_CHECK(security.number("kdf_time", cfg.security.kdf_time));
  QUVAR_CHECK(security.number("kdf_threads", cfg.security.kdf_threads));
  QUVAR_CHECK(security.number("max_upload_mb", cfg.security.max_upload_mb));

  QUVAR_TRY(TableReader playground, section(doc, "playground"));
  QUVAR_CHECK(playground.text("host", cfg.playground.host));
  QUVAR_CHECK(playground.number("port", cfg.playground.port));
  QUVAR_CHECK(playground.boolean("open_browser", cfg.playground.open_browser));
  QUVAR_CHECK(playground.text("theme", cfg.playground.theme));
  return cfg;
}

}  // namespace

ConfigResult<Config> load_config(const fs::path& path) {
  struct stat st {};
  // Any stat failure, a missing file included, gives the defaults rather than an error.
  if (::stat(path.c_str(), &st) != 0) return default_config();

  // Read failures, invalid UTF-8 included, become Io errors.
  QUVAR_TRY(const std::string text, map_error(read_utf8_file(path), ConfigFileError::io));
  // The reader recurses once per level of nesting: a hostile depth must not reach it.
  if (const auto deep = find_too_deep(text))
    return Err{ConfigFileError::toml("nesting deeper than " + std::to_string(kMaxNesting) +
                                     " levels at line " + std::to_string(deep->line) +
                                     " column " + std::to_string(deep->column))};
  // The reader skips one leading byte-order mark itself; stripping it here as well would let
  // a second one through.
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The reader's description plus its position becomes a Toml error.
    return Err{ConfigFileError::toml(std::string(e.description()) + where(e.source()))};
  }
  return map_document(doc);
}

ConfigResult<Config> load_default_config() { return load_config(config_path()); }

// ---- Writing ---------------------------------------------------------------------------------

namespace {

std::string toml_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (format::json::append_short_escape(out, c)) continue;
    if (c < 0x20 || c == 0x7F) {
      static const char* hex = "0123456789ABCDEF";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* toml_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

ConfigResult<std::string> render_config(const Config& c) {
  // TOML integers are signed 64-bit, so a value above INT64_MAX could not be read back; it is
  // refused before any text is built.
  if (c.security.max_upload_mb >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return Err{ConfigFileError::toml_ser("out-of-range value for u64 type")};

  // Fields appear in the same order map_document reads them, which also keeps the array form of
  // each section aligned.
  std::string out;
  out += "[defaults]\n";
  out += "suite = " + toml_string(c.defaults.suite) + "\n";
  out += "provider = " + toml_string(c.defaults.provider) + "\n";
  out += std::string("armor = ") + toml_bool(c.defaults.armor) + "\n";
  out += "color = " + toml_string(c.defaults.color) + "\n";
  out += "\n[security]\n";
  out += std::string("require_signature = ") + toml_bool(c.security.require_signature) + "\n";
  out += std::string("allow_mock = ") + toml_bool(c.security.allow_mock) + "\n";
  out += "kdf_memory = " + std::to_string(c.security.kdf_memory) + "\n";
  out += "kdf_time = " + std::to_string(c.security.kdf_time) + "\n";
  out += "kdf_threads = " + std::to_string(c.security.kdf_threads) + "\n";
  out += "max_upload_mb = " + std::to_string(c.security.max_upload_mb) + "\n";
  out += "\n[playground]\n";
  out += "host = " + toml_string(c.playground.host) + "\n";
  out += "port = " + std::to_string(c.playground.port) + "\n";
  out += std::string("open_browser = ") + toml_bool(c.playground.open_browser) + "\n";
  out += "theme = " + toml_string(c.playground.theme) + "\n";
  return out;
}

// Missing parent directories are created first; their failure is reported as an I/O error from the
// error code.
ConfigResult<void> save_config(const fs::path& path, const Config& config) {
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Err{ConfigFileError::io(IoError::from_errno(ec.value()))};
  }
  QUVAR_TRY(const std::string text, render_config(config));

  // Replaced as a whole, owner only from the first byte: a full disk keeps the old settings.
  auto written = format::write_atomically(path, as_bytes(text), {.mode = 0600});
  // On failure the old file is left as it was, and the write error's I/O detail is passed on.
  if (!written) return Err{ConfigFileError::io(written.error().io_error())};
  return {};
}

ConfigResult<void> save_default_config(const Config& config) {
  return save_config(config_path(), config);
}

// Returns false without writing when anything already exists at the path, and true after writing
// the defaults, so an existing file is never overwritten.
ConfigResult<bool> init_config() {
  const fs::path path = config_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return false;
  QUVAR_CHECK(save_config(path, default_config()));
  return true;
}

}  // namespace quvar::config
