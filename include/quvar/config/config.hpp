#pragma once
// The per-user home directory and its configuration file "config.toml".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"

namespace quvar::config {

struct DefaultsConfig {
  std::string suite = "pq5";
  std::string provider = "auto";
  bool armor = false;
  std::string color = "auto";

  bool operator==(const DefaultsConfig&) const = default;
};

struct SecurityConfig {
  bool require_signature = false;
  bool allow_mock = false;
  std::uint32_t kdf_memory = 65536;
  std::uint32_t kdf_time = 3;
  std::uint32_t kdf_threads = 4;
  std::uint64_t max_upload_mb = 128;

  bool operator==(const SecurityConfig&) const = default;
};

struct PlaygroundConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8888;
  bool open_browser = true;
  std::string theme = "gruvbox";

  bool operator==(const PlaygroundConfig&) const = default;
};

struct Config {
  DefaultsConfig defaults;
  SecurityConfig security;
  PlaygroundConfig playground;

  bool operator==(const Config&) const = default;
};

// A TOML reader or writer message.
struct TomlError {
  std::string text;
  const std::string& message() const { return text; }
};

using ConfigErrorSource = std::variant<IoError, TomlError>;

class ConfigFileError {
 public:
  enum class Kind : std::uint8_t { Io, Toml, TomlSer, UnknownKey, InvalidValue };

  static ConfigFileError io(IoError e);
  static ConfigFileError toml(std::string reader_message);
  static ConfigFileError toml_ser(std::string writer_message);
  static ConfigFileError unknown_key(std::string key);
  static ConfigFileError invalid_value(std::string key, std::string message);

  Kind kind() const { return kind_; }
  // "I/O error: …", "TOML parse error: …", "TOML serialize error: …",
  // "unknown config key: …", "invalid config value for {key}: {message}".
  std::string message() const;
  // Debugging form, e.g. InvalidValue { key: "playground.port", message: "…" }.
  std::string variant_name() const;
  std::optional<ConfigErrorSource> source() const;
  std::optional<ConfigErrorSource> cause() const { return source(); }
  // Why the file was refused for its size ("file is larger than 1048576 bytes"), when it was.
  std::optional<std::string> refusal() const;

  // UnknownKey and InvalidValue: the dotted key. InvalidValue: the reason.
  const std::string& key() const { return key_; }
  const std::string& reason() const { return reason_; }

 private:
  explicit ConfigFileError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string key_;
  std::string reason_;
  std::optional<ConfigErrorSource> source_;
};

template <class T>
using ConfigResult = Result<T, ConfigFileError>;

// QUVAR_HOME when set, UTF-8 and non-empty; else $HOME/.quvar; else ./.quvar.
// Computed anew on every call.
std::filesystem::path home_dir();
std::filesystem::path config_path();

Config default_config();
// A missing file (or one whose metadata cannot be read) gives the defaults.
ConfigResult<Config> load_config(const std::filesystem::path& path);
ConfigResult<Config> load_default_config();
// Writes in place, creating missing parent directories, then sets mode 0600.
ConfigResult<void> save_config(const std::filesystem::path& path, const Config& config);
ConfigResult<void> save_default_config(const Config& config);
// True when the file was created; false when something already exists at config_path().
ConfigResult<bool> init_config();

// The TOML text save_config writes.
ConfigResult<std::string> render_config(const Config& config);

// Values by dotted key ("security.kdf_time").
inline constexpr std::string_view kConfigKeys[] = {
    "defaults.suite",         "defaults.provider",       "defaults.armor",
    "defaults.color",         "security.require_signature", "security.allow_mock",
    "security.kdf_memory",    "security.kdf_time",       "security.kdf_threads",
    "security.max_upload_mb", "playground.host",         "playground.port",
    "playground.open_browser", "playground.theme",
};

std::optional<std::string> config_get(const Config& config, std::string_view key);
ConfigResult<void> config_set(Config& config, std::string_view key, std::string_view value);

ConfigResult<void> check_one_of(std::string_view key, std::string_view value,
                                const std::string_view (&allowed)[3]);
ConfigResult<bool> parse_config_bool(std::string_view key, std::string_view value);
ConfigResult<std::uint32_t> parse_config_u32(std::string_view key, std::string_view value);
// Unsigned decimal up to max: optional leading '+', leading zeros allowed.
ConfigResult<std::uint64_t> parse_config_uint(std::string_view key, std::string_view value,
                                              std::uint64_t max);

}  // namespace quvar::config
