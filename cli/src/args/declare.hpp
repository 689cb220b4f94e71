#pragma once
// Declaring a command's arguments once: each declaration is the parser entry (an Arg) and the
// record field its value is read into, so a record's options are named in one place.
//
//   ArgsDecl<SignArgs> sign_args() {
//     return {"SignArgs",
//             {{&SignArgs::key, Arg::option("key").short_name('k').path().required()},
//              {&SignArgs::json, Arg::flag("json").help("Output JSON")}}};
//   }
//
// add_args() puts the entries on a command in declaration order; read_args() fills a record
// from the command's matches in the same order (the first failing field is the error).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quvar/cli/parser.hpp"
#include "quvar/cli/suite_arg.hpp"
#include "quvar/common/result.hpp"

namespace quvar::cli::args {

template <class T>
inline constexpr bool kNoReaderFor = false;

// How a field of type T reads its value: required values (flags, defaults, required
// arguments) fail when absent; optional ones are empty.
template <class T>
Result<T, ParseError> read_field(const Matches& m, std::string_view id) {
  using std::filesystem::path;
  if constexpr (std::is_same_v<T, bool>)
    return m.require_flag(id);
  else if constexpr (std::is_same_v<T, std::string>)
    return m.require_text(id);
  else if constexpr (std::is_same_v<T, path>)
    return m.require_path(id);
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return m.require_u8(id);
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return m.require_u16(id);
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return m.require_u32(id);
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return m.require_u64(id);
  else if constexpr (std::is_same_v<T, SuiteArg>)
    return require_suite_arg(m, id);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return m.optional_text(id);
  else if constexpr (std::is_same_v<T, std::optional<path>>)
    return m.optional_path(id);
  else if constexpr (std::is_same_v<T, std::optional<SuiteArg>>)
    return optional_suite_arg(m, id);
  else
    static_assert(kNoReaderFor<T>, "no reader for a field of this type");
}

// One argument of record R: its parser entry and the field it fills.
template <class R>
class ArgDecl {
 public:
  template <class T>
  ArgDecl(T R::*field, Arg arg)
      : arg_(std::move(arg)),
        read_(
            [field](const Matches& m, std::string_view id, R& record) -> Result<void, ParseError> {
              QUVAR_TRY(record.*field, read_field<T>(m, id));
              return {};
            }) {}

  const Arg& arg() const { return arg_; }
  Result<void, ParseError> read(const Matches& m, R& record) const {
    return read_(m, arg_.id(), record);
  }

 private:
  Arg arg_;
  std::function<Result<void, ParseError>(const Matches&, std::string_view, R&)> read_;
};

// Declarations of several records that share a run of options: the runs joined in order.
template <class R>
std::vector<ArgDecl<R>> joined(std::initializer_list<std::vector<ArgDecl<R>>> runs) {
  std::vector<ArgDecl<R>> all;
  for (const auto& run : runs) all.insert(all.end(), run.begin(), run.end());
  return all;
}

// The arguments of one command whose record is R, with the command's argument group and
// the text printed after them in help (both optional).
template <class R>
struct ArgsDecl {
  using Record = R;
  std::string group;
  std::vector<ArgDecl<R>> args;
  std::string after_help;
};

template <class R>
Command& add_args(Command& cmd, const ArgsDecl<R>& decl) {
  if (!decl.group.empty()) cmd.group(decl.group);
  for (const ArgDecl<R>& a : decl.args) cmd.arg(a.arg());
  if (!decl.after_help.empty()) cmd.after_help(decl.after_help);
  return cmd;
}

template <class R>
Result<R, ParseError> read_args(const Matches& m, const ArgsDecl<R>& decl) {
  R record;
  for (const ArgDecl<R>& a : decl.args) QUVAR_CHECK(a.read(m, record));
  return record;
}

// One subcommand of an enumeration: its name, about text and argument declarations (a
// function, so the entries are made when the tree is built).
template <class R>
struct SubcommandDecl {
  const char* name;
  const char* about;
  ArgsDecl<R> (*args)();
};

// The subcommands of a command whose record is the enumeration V (a variant): one per
// alternative, in its order, so the variant index is the subcommand's position.
template <class V>
class Subcommands;

template <class... R>
class Subcommands<std::variant<R...>> {
  using V = std::variant<R...>;

 public:
  Subcommands(SubcommandDecl<R>... subs) : subs_(subs...) {}

  Command& add_to(Command& cmd) const {
    std::apply([&](const auto&... s) { (add_one(cmd, s), ...); }, subs_);
    return cmd;
  }

  // Takes the chosen subcommand out of m and reads its record: "a subcommand is required
  // but one was not provided" when there is none, "the subcommand '{}' wasn't recognized"
  // for a name not in the list.
  Result<V, ParseError> read(Matches& m) const {
    auto chosen = m.take_subcommand();
    if (!chosen) return Err{ParseError::missing_subcommand()};
    std::optional<Result<V, ParseError>> record;
    std::apply([&](const auto&... s) { (read_if_named(*chosen, s, record), ...); }, subs_);
    if (!record) return Err{ParseError::invalid_subcommand(chosen->first)};
    return std::move(*record);
  }

  // The names in order.
  std::vector<std::string_view> names() const {
    return std::apply([](const auto&... s) { return std::vector<std::string_view>{s.name...}; },
                      subs_);
  }

 private:
  template <class A>
  static void add_one(Command& cmd, const SubcommandDecl<A>& s) {
    Command sub(s.name);
    add_args(sub, s.args());
    cmd.subcommand(std::move(sub.about(s.about)));
  }

  template <class A>
  static void read_if_named(std::pair<std::string, Matches>& chosen, const SubcommandDecl<A>& s,
                            std::optional<Result<V, ParseError>>& out) {
    if (out || chosen.first != s.name) return;
    auto r = read_args(chosen.second, s.args());
    if (r.ok())
      out.emplace(V{std::move(r).value()});
    else
      out.emplace(Err{std::move(r).error()});
  }

  std::tuple<SubcommandDecl<R>...> subs_;
};

}  // namespace quvar::cli::args
