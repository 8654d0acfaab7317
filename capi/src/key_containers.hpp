#pragma once
// The user's key containers: one file each, "<name>.key" in the key folder
// $XDG_DATA_HOME/helixor/keys. A container's file is empty until a key-exchange key
// is generated in it, and then holds that key as PKCS #8 PEM.
//
// Each call answers 0 or the system error code a CryptoAPI call reports.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "rsa_key_pair.hpp"

namespace hx::capi::detail {

std::filesystem::path KeyFolder();

// Names are checked by the caller (IsValidContainerName).
std::uint32_t CreateContainer(std::string_view name);  // NTE_EXISTS when it exists
std::uint32_t DeleteContainer(std::string_view name);  // NTE_BAD_KEYSET when missing
std::uint32_t CheckContainer(std::string_view name);   // NTE_BAD_KEYSET when missing
// NTE_NO_KEY when the container holds no key, NTE_KEYSET_ENTRY_BAD when its file is
// not a key.
std::uint32_t ReadExchangeKey(std::string_view name, std::unique_ptr<const RsaKeyPair>& key);
std::uint32_t WriteExchangeKey(std::string_view name, const RsaKeyPair& key);

}  // namespace hx::capi::detail
