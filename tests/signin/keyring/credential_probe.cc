// credential_probe FOLDER get KEY | set KEY VALUE | remove KEY
//
// One credential operation in a process of its own, wired as the
// application wires it: FOLDER is published as the credential folder and
// the process's own vault (keyring item included) does the work. Prints the
// outcome on one line: "absent", "value:" followed by the value, "ok", or
// the failure code. Exit code 0 once an outcome is printed, 2 on bad usage.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "signin/credential_directory.h"
#include "signin/credential_vault.h"

namespace {

int print(const std::string& outcome) {
  std::printf("%s\n", outcome.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string_view operation = argv[2];
  const std::string_view key = argv[3];
  if (!signin::credential_directory().set(std::filesystem::path(argv[1]))) return 2;
  const signin::VaultContext vault = signin::process_vault();

  if (operation == "get" && argc == 4) {
    auto value = signin::guarded_credential_read(vault, key);
    if (!value) return print(value.error());
    return print(*value ? "value:" + **value : "absent");
  }
  if ((operation == "set" && argc == 5) || (operation == "remove" && argc == 4)) {
    auto done = operation == "set" ? signin::credential_set_body(vault, key, argv[4])
                                   : signin::credential_remove_body(vault, key);
    return print(done ? "ok" : done.error());
  }
  return 2;
}
