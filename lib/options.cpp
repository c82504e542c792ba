// The command line as GNU programs read it, parsed the same on every C
// library: getopt's GNU extensions (permutation, long options) are not in
// FreeBSD's libc, so the companions read their options themselves.
#include <algorithm>
#include <cstdlib>

#include "companion.hpp"

namespace {

// Prints text on standard output and exits 0, or 1 when it cannot.
[[noreturn]] void answer_exit(std::string_view text) {
  if (const int err = write_all(1, text); err != 0) {
    say("cannot write to standard output: " + error_text(err));
    std::exit(1);
  }
  std::exit(0);
}

// The option whose letter is c (when not 0) or whose long name is name.
const option_spec *find_spec(const std::vector<option_spec> &specs, char c,
                             std::string_view name) {
  const auto it = std::find_if(specs.begin(), specs.end(), [&](const auto &s) {
    return c != 0 ? s.letter == c : name == s.name;
  });
  return it == specs.end() ? nullptr : &*it;
}

std::string help_text(const std::vector<option_spec> &specs,
                      const help_texts &texts) {
  std::string text = std::string(texts.usage) + "\n" +
                     std::string(texts.about) + "\nOptions:\n";
  for (const option_spec &s : specs) {
    std::string left = s.letter != 0 ? std::string("-") + s.letter + ", "
                                     : std::string("    ");
    left += std::string("--") + s.name;
    if (s.value != nullptr)
      left += std::string(" ") + s.value;
    left.resize(std::max<std::size_t>(left.size(), 21), ' ');
    text += "  " + left + " " + s.help + "\n";
  }
  return text + "  -h, --help            print this help and exit\n" +
         "      --version         print the version and exit\n\nExamples:\n" +
         std::string(texts.examples);
}

// Takes an option (`shown` as written) with its value from the same argument
// (after "=" or the letter) or else the next.
void take_option(const option_spec *spec, std::string_view shown,
                 const std::string *inline_value, int argc, char **argv, int *i,
                 std::string_view usage, parsed_args *out) {
  if (spec->value == nullptr && inline_value != nullptr)
    usage_exit(std::string(shown) + " takes no value", usage);
  if (spec->value != nullptr && inline_value == nullptr && *i + 1 >= argc)
    usage_exit(std::string(shown) + " takes a value (" + spec->value + ")",
               usage);
  if (spec->value == nullptr)
    out->options.emplace_back(spec, "");
  else
    out->options.emplace_back(spec, inline_value != nullptr
                                        ? *inline_value
                                        : std::string(argv[++*i]));
}

} // namespace

parsed_args parse_args(int argc, char **argv,
                       const std::vector<option_spec> &specs,
                       const help_texts &texts) {
  const std::string_view usage = texts.usage;
  parsed_args out;
  bool ended = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (ended || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
    } else if (a == "--") {
      ended = true;
    } else if (a == "-h" || a == "--help") {
      answer_exit(help_text(specs, texts));
    } else if (a == "--version") {
      answer_exit(std::string(prog_name) + " " + BANDSWAY_VERSION + "\n");
    } else if (a[1] == '-') {
      const std::size_t eq = a.find('=');
      const std::string name =
          a.substr(2, eq == std::string::npos ? eq : eq - 2);
      const option_spec *spec = find_spec(specs, 0, name);
      if (spec == nullptr)
        usage_exit("no option " + quote(a.substr(0, eq)), usage);
      const std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
      take_option(spec, "--" + name, eq == std::string::npos ? nullptr : &value,
                  argc, argv, &i, usage, &out);
    } else {
      // Grouped letters: -rk5 is -r -k 5.
      for (std::size_t j = 1; j < a.size(); j++) {
        const option_spec *spec = find_spec(specs, a[j], "");
        if (spec == nullptr)
          usage_exit("no option " + quote(std::string("-") + a[j]), usage);
        const std::string rest = a.substr(j + 1);
        const bool inline_value = spec->value != nullptr && !rest.empty();
        take_option(spec, std::string("-") + a[j],
                    inline_value ? &rest : nullptr, argc, argv, &i, usage,
                    &out);
        if (spec->value != nullptr)
          break;
      }
    }
  }
  return out;
}
