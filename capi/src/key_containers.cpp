// Key containers as files in the user's key folder.
#include "key_containers.hpp"

#include <string>

#include "hx/capi/wincrypt.hpp"
#include "hx/platform/paths.hpp"
#include "private_files.hpp"

namespace hx::capi::detail {

namespace {

// Keeps each container as one file in the user's key folder, where an empty file stands for a
// container without a key. CreateContainer makes the file, WriteExchangeKey replaces its content
// and ReadExchangeKey parses it; ContainerAnswer turns the file outcomes into system error codes.
// Names go into the path as they are, so they must have passed IsValidContainerName first.
std::filesystem::path ContainerFile(std::string_view name) { return KeyFolder() / (std::string(name) + ".key"); }

// The usual answer for a container's file: missing means there is no such container.
DWORD ContainerAnswer(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Done: return 0;
    case FileOutcome::Missing: return NTE_BAD_KEYSET;
    case FileOutcome::Exists: return NTE_EXISTS;
    case FileOutcome::Failed: break;
  }
  return NTE_FAIL;
}

}  // namespace

std::filesystem::path KeyFolder() { return platform::UserDataDir() / "keys"; }

DWORD CreateContainer(std::string_view name) {
  if (EnsurePrivateFolder(KeyFolder()) != FileOutcome::Done) return NTE_FAIL;
  return ContainerAnswer(CreatePrivateFile(ContainerFile(name)));
}

DWORD DeleteContainer(std::string_view name) { return ContainerAnswer(RemovePrivateFile(ContainerFile(name))); }

DWORD CheckContainer(std::string_view name) { return ContainerAnswer(CheckPrivateFile(ContainerFile(name))); }

DWORD ReadExchangeKey(std::string_view name, std::unique_ptr<const RsaKeyPair>& key) {
  SecretBytes pem;
  if (const DWORD error = ContainerAnswer(ReadPrivateFile(ContainerFile(name), pem)); error != 0) return error;
  if (pem.empty()) return NTE_NO_KEY;
  key = RsaKeyPair::FromPem(pem.span());
  return key ? 0 : NTE_KEYSET_ENTRY_BAD;
}

DWORD WriteExchangeKey(std::string_view name, const RsaKeyPair& key) {
  // A context can outlive its container: if that was deleted meanwhile, the caller gets
  // NTE_BAD_KEYSET before anything is written.
  if (const DWORD error = CheckContainer(name); error != 0) return error;
  const SecretBytes pem = key.ToPem();
  // An empty PEM must not be stored, as the file would then read back as a container with no key.
  if (pem.empty()) return NTE_FAIL;
  return ContainerAnswer(ReplacePrivateFile(ContainerFile(name), pem.span()));
}

}  // namespace hx::capi::detail
