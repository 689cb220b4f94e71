// armor and dearmor: same record shape, their own help texts.
#include "families.hpp"

namespace quvar::cli::args {

ArgsDecl<ArmorArgs> armor_args() {
  return {"ArmorArgs",
          {{&ArmorArgs::input, Arg::positional("input").path().required().help("File to armor")},
           {&ArmorArgs::out, Arg::option("out").short_name('o').path().help("Output file")}}};
}

ArgsDecl<DearmorArgs> dearmor_args() {
  return {"DearmorArgs",
          {{&DearmorArgs::input, Arg::positional("input").path().required().help("Armored file")},
           {&DearmorArgs::out, Arg::option("out").short_name('o').path().help("Output file")}}};
}

}  // namespace quvar::cli::args
