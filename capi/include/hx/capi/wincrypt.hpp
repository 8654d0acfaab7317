#pragma once
// The CryptoAPI stand-in: the part of the base provider that the diagnostics
// program's throughput tests use, on OpenSSL 3, with CryptoAPI's names, types,
// constants and conventions.
//
// - Key containers belong to the user: one file each under
//   $XDG_DATA_HOME/helixor/keys (folder 0700, files 0600, written atomically).
// - Keys are RSA key-exchange keys of 512, 1024 or 2048 bits; CryptEncrypt and
//   CryptDecrypt work on one whole block with PKCS #1 v1.5 padding, the ciphertext
//   least significant byte first, as CryptoAPI keeps it.
// - Every RSA exponentiation is first offered to the offload library registered under
//   "ExpoOffload" (expo_offload.hpp); a FALSE answer or no registration computes it
//   with OpenSSL. The results are the same either way.
// - Every function returns TRUE or FALSE and leaves a system error code for
//   GetLastError() on failure; none throws. Handles may be used from any thread.
#include <cstdint>

namespace hx::capi {

using BOOL = int;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using ALG_ID = std::uint32_t;
using LPCSTR = const char*;
using HCRYPTPROV = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;

#ifndef TRUE
inline constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
inline constexpr BOOL FALSE = 0;
#endif

// Provider.
inline constexpr LPCSTR MS_DEF_PROV_A = "Microsoft Base Cryptographic Provider v1.0";
inline constexpr DWORD PROV_RSA_FULL = 1;

// CryptAcquireContext flags.
inline constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
inline constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;
inline constexpr DWORD CRYPT_SILENT = 0x00000040;

// Key kinds (AT_) and algorithms.
inline constexpr ALG_ID AT_KEYEXCHANGE = 1;
inline constexpr ALG_ID AT_SIGNATURE = 2;
inline constexpr ALG_ID CALG_RSA_KEYX = 0x0000a400;

// CryptGenKey flags: the key length in bits in the upper 16 bits (1024 bits is
// 0x04000000; 0 asks for the default length), options in the lower 16.
inline constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;
inline constexpr DWORD RSA1024BIT_KEY = 0x04000000;
inline constexpr DWORD KeyLengthFlags(DWORD bits) { return bits << 16; }

// CryptGetProvParam parameters.
inline constexpr DWORD PP_CONTAINER = 6;

// System error codes.
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD NTE_BAD_UID = 0x80090001;
inline constexpr DWORD NTE_BAD_HASH = 0x80090002;
inline constexpr DWORD NTE_BAD_KEY = 0x80090003;
inline constexpr DWORD NTE_BAD_LEN = 0x80090004;
inline constexpr DWORD NTE_BAD_DATA = 0x80090005;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
inline constexpr DWORD NTE_NO_KEY = 0x8009000D;
inline constexpr DWORD NTE_NO_MEMORY = 0x8009000E;
inline constexpr DWORD NTE_EXISTS = 0x8009000F;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
inline constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
inline constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr DWORD NTE_KEYSET_ENTRY_BAD = 0x8009001A;
inline constexpr DWORD NTE_BAD_KEYSET_PARAM = 0x8009001F;
inline constexpr DWORD NTE_FAIL = 0x80090020;

// The calling thread's last error code, as the failing function left it.
DWORD GetLastError();
void SetLastError(DWORD error);

// Opens the container (flags 0), creates it (CRYPT_NEWKEYSET) or deletes it
// (CRYPT_DELETEKEYSET; *phProv is then 0). A null or empty container name means the
// user's default container, named after the login name. provider is null or
// MS_DEF_PROV_A; provType is PROV_RSA_FULL.
BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags);
inline BOOL CryptAcquireContext(HCRYPTPROV* phProv, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags) {
  return CryptAcquireContextA(phProv, container, provider, provType, flags);
}

// Releases the context. Keys taken from it stay usable until destroyed. Non-zero
// flags release it all the same and fail with NTE_BAD_FLAGS.
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD flags);

// PP_CONTAINER: the container's name with its terminating NUL. A null pbData asks for
// the length; a short buffer fails with ERROR_MORE_DATA and the length needed.
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD param, BYTE* pbData, DWORD* pdwDataLen, DWORD flags);

// Generates the container's key-exchange key (AT_KEYEXCHANGE or CALG_RSA_KEYX),
// replacing the one it held, and stores it in the container.
BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID algId, DWORD flags, HCRYPTKEY* phKey);

// The container's stored key-exchange key (NTE_NO_KEY when it has none).
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD keySpec, HCRYPTKEY* phUserKey);

BOOL CryptDestroyKey(HCRYPTKEY hKey);

// Encrypts *pdwDataLen bytes (at most the block length less 11) in place into one
// block of ciphertext; final must be TRUE and hHash 0. bufLen is pbData's size: when
// it is below the block length the call fails with ERROR_MORE_DATA; a null pbData asks
// for the length. *pdwDataLen becomes the block length.
BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL final, DWORD flags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD bufLen);

// Decrypts one block of ciphertext (*pdwDataLen = the block length) in place;
// *pdwDataLen becomes the plaintext's length. Padding that does not check out fails
// with NTE_BAD_DATA.
BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL final, DWORD flags, BYTE* pbData, DWORD* pdwDataLen);

}  // namespace hx::capi
