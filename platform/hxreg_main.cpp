// hxreg: reads and writes the suite's registry store from the command line.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "hx/platform/command_line.hpp"
#include "hx/platform/os_version.hpp"
#include "hx/platform/registry.hpp"
#include "hx/platform/registry_hive.hpp"
#include "hx/platform/system_error_text.hpp"
#include "hxreg_values.hpp"

#ifndef HX_VERSION_STRING
#define HX_VERSION_STRING "unknown"
#endif

namespace {

using namespace hx::platform;
using hx::hxreg::EscapeField;
using hx::hxreg::FormatData;
using hx::hxreg::TypeWord;

// Scripts can rely on these as the footer lists them. The status of a usage error has no constant
// here, as it comes from UsageError.
constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitFailed = 3;

// A raw string, so the backslashes in key paths and in the list of escapes reach the user as they
// are typed here.
constexpr const char* kFooter = R"(
Hives: HKLM (HKEY_LOCAL_MACHINE) and HKCU (HKEY_CURRENT_USER). Key paths use
backslashes ("Software\Tarvell\Helixor\hxdiag"); key and value names compare without
regard to case. Types and their DATA: sz (text), dword (decimal or 0x hex),
binary (hex bytes such as 00ff7f). Put "--" before arguments that begin with "-".

get prints sz as its text, dword as 0x%08x, binary as hex. list prints one line
per value, "name<TAB>type<TAB>data", then one per subkey, "name<TAB>key"; there
tabs, newlines, backslashes and control bytes are escaped (\t \n \\ \xHH).

The hives live in HX_REGISTRY_DIR when it is set, else HKLM in
/etc/helixor/registry and HKCU in $XDG_CONFIG_HOME/helixor/registry.

Exit status: 0 success, 1 key or value not found, 2 usage error,
3 the registry could not be read or written.
)";

// One set of fields serves all subcommands. The options are bound to it by reference, so it must
// outlive the parse, and a field the chosen subcommand does not take stays empty.
struct Arguments {
  std::string hive;
  std::string key;
  std::string value;
  std::string type;
  std::string data;
};

int Usage(const std::string& message) { return UsageError("hxreg", message); }

int Failed(const std::string& message) {
  std::cerr << "hxreg: " << message << "\n";
  return kExitFailed;
}

// Writes what a command prints; a full disk or a closed pipe fails the command.
int Print(const std::string& text) {
  // A short write need not set errno, so an older value is cleared first and EIO is reported if
  // none appears. The flush belongs to the test because stdout is buffered: on a full disk fwrite
  // can succeed and only the flush fail.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Failed("cannot write the output: " + hx::platform::SystemErrorText(errno != 0 ? errno : EIO));
  }
  return kExitOk;
}

// A read found nothing: a damaged or unreadable hive is a failure, else not found.
int NotFound(Hive hive, const std::string& what) {
  if (std::optional<std::string> damage = RegCheckHive(hive)) return Failed(*damage);
  std::cerr << "hxreg: " << what << "\n";
  return kExitNotFound;
}

std::string Describe(Hive hive, const std::string& key) {
  return "key \"" + EscapeField(key) + "\" in " + std::string(HiveName(hive));
}

// The text is printed without escapes, so an sz value that holds a newline takes several lines
// here, while list keeps it on one.
int Get(Hive hive, const Arguments& args) {
  std::optional<RegValue> value = RegGetValue(hive, args.key, args.value);
  if (!value) return NotFound(hive, "no value \"" + EscapeField(args.value) + "\" under " + Describe(hive, args.key));
  return Print(FormatData(*value) + '\n');
}

// Type and data are both checked before the registry is touched, so a bad argument is a usage
// error and leaves the store as it was.
int Set(Hive hive, const Arguments& args) {
  std::optional<RegType> type = hx::hxreg::ParseTypeWord(args.type);
  if (!type) return Usage("unknown type \"" + args.type + "\" (use sz, dword or binary)");
  std::string error;
  std::optional<RegValue> value = hx::hxreg::ParseData(*type, args.data, &error);
  if (!value) return Usage(error);
  if (!RegSetValue(hive, args.key, args.value, *value, &error)) return Failed(error);
  return kExitOk;
}

int Delete(Hive hive, const Arguments& args, bool wholeKey) {
  std::string error;
  if (wholeKey) {
    // An empty key and one made only of backslashes both name the root; refusing them keeps a slip
    // from wiping a whole hive.
    if (args.key.find_first_not_of('\\') == std::string::npos) return Usage("the root of a hive cannot be deleted");
    if (RegDeleteKey(hive, args.key, &error)) return kExitOk;
    // A failed delete does not say why, so the state afterwards decides: a damaged hive or a key
    // that is still there is a failure (3), and a key that is absent was not found (1). Values are
    // treated the same way below.
    if (RegCheckHive(hive) || RegKeyExists(hive, args.key)) return Failed(error);
    return NotFound(hive, "no " + Describe(hive, args.key));
  }
  if (RegDeleteValue(hive, args.key, args.value, &error)) return kExitOk;
  if (RegCheckHive(hive) || RegGetValue(hive, args.key, args.value)) return Failed(error);
  return NotFound(hive, "no value \"" + EscapeField(args.value) + "\" under " + Describe(hive, args.key));
}

int List(Hive hive, const Arguments& args) {
  std::optional<std::vector<RegEntry>> values = RegListValues(hive, args.key);
  // No result means there is no such key. A key without values gives an empty list instead, and
  // the command succeeds even if it prints nothing.
  if (!values) return NotFound(hive, "no " + Describe(hive, args.key));
  std::string out;
  for (const RegEntry& entry : *values) {
    out += EscapeField(entry.name) + '\t' + std::string(TypeWord(entry.value.type)) + '\t';
    // Only sz data can hold tabs or newlines; dword and binary come out as hex digits. A dword
    // Port of 80 gives Port, dword and 0x00000050, separated by tabs.
    out += entry.value.type == RegType::Sz ? EscapeField(FormatData(entry.value)) : FormatData(entry.value);
    out += '\n';
  }
  for (const std::string& subkey : RegListSubkeys(hive, args.key)) out += EscapeField(subkey) + "\tkey\n";
  return Print(out);
}

int Run(int argc, char** argv) {
  CLI::App app{
      "Reads and writes the Helixor registry store.\n"
      "  hxreg get HIVE KEY VALUE\n"
      "  hxreg set HIVE KEY VALUE TYPE DATA\n"
      "  hxreg delete HIVE KEY [VALUE]\n"
      "  hxreg list HIVE KEY",
      "hxreg"};
  app.footer(kFooter);
  app.set_version_flag("--version", HX_VERSION_STRING);
  app.require_subcommand(1);

  Arguments args;
  // Positional arguments are filled in the order they are added, so this has to be called before a
  // subcommand adds VALUE, TYPE or DATA.
  auto hiveAndKey = [&](CLI::App* command) {
    command->add_option("HIVE", args.hive, "HKLM or HKCU")->required();
    command->add_option("KEY", args.key, "key path, with backslashes")->required();
  };
  CLI::App* get = app.add_subcommand("get", "print one value's data");
  hiveAndKey(get);
  get->add_option("VALUE", args.value, "value name")->required();

  CLI::App* set = app.add_subcommand("set", "create or replace one value (and its key)");
  hiveAndKey(set);
  set->add_option("VALUE", args.value, "value name")->required();
  set->add_option("TYPE", args.type, "sz, dword or binary")->required();
  set->add_option("DATA", args.data, "the data, as TYPE says")->required();

  CLI::App* del = app.add_subcommand("delete", "delete one value, or without VALUE the key and all below it");
  hiveAndKey(del);
  // Kept because args.value is empty both when VALUE is left out and when it is given as empty
  // text. The option's count tells them apart, and a count of 0 deletes the whole key.
  CLI::Option* deleteValue = del->add_option("VALUE", args.value, "value name");

  CLI::App* list = app.add_subcommand("list", "list a key's values and subkeys");
  hiveAndKey(list);

  // A status here ends the run before the registry is touched.
  if (std::optional<int> status = ParseCommandLine(app, "hxreg", argc, argv)) return *status;

  if (std::optional<std::string> bad = CheckOsVersion()) return Usage(*bad);
  std::optional<Hive> hive = ParseHive(args.hive);
  if (!hive) return Usage("unknown hive \"" + args.hive + "\" (use HKLM or HKCU)");

  if (get->parsed()) return Get(*hive, args);
  if (set->parsed()) return Set(*hive, args);
  if (del->parsed()) return Delete(*hive, args, deleteValue->count() == 0);
  // Exactly one subcommand is required above, so what is left can only be list.
  return List(*hive, args);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = Run(argc, argv);
    // Print flushes for itself; this catches output written some other way, so that a run whose
    // text was lost does not end with success. Exceptions that escape Run also end in status 3.
    if (std::fflush(stdout) != 0) return Failed("cannot write the output");
    return status;
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}
