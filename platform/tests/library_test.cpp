// Loading the suite's libraries by bare name from the suite's library folder only.
#include "hx/platform/library.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace hx::platform::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Loads a real shared library, whose folder and name the build supplies as macros, through
// SuiteLibrary::Load. HX_LIB_DIR is set for a scope in each test to choose where the loader looks.
// IsLoaded then asks the dynamic linker directly, so that unloading and refusals are checked by
// their effect and not just by return values. The environment and the current folder belong to the
// whole process, which is why both are changed through scoped objects.
const fs::path kLibraryDir = HX_TEST_LIBRARY_DIR;
constexpr const char* kLibraryName = HX_TEST_LIBRARY_NAME;
constexpr int kMagic = 0x48584c42;

// Changes the current folder for a scope.
class ScopedCurrentDir {
 public:
  // The old folder is saved in the initialiser, before the body changes it, so the destructor has
  // somewhere to return to.
  explicit ScopedCurrentDir(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCurrentDir() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD maps nothing: it yields a handle only for a library already in the process. That
  // handle counts as one more reference, so it is closed again, or the probe itself would keep the
  // library loaded.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

TEST(PlatformSuiteLibrary, RefusesNamesThatAreNotBareFileNames) {
  ScopedEnv libDir("HX_LIB_DIR", kLibraryDir.string());
  // Held as std::string so the last two entries keep their NUL byte. Cut at the NUL, as a C
  // string, the first of them would read as the valid library name.
  const std::string refused[] = {
      "",
      "/usr/lib/x86_64-linux-gnu/libc.so.6",
      "sub/"s + kLibraryName,
      "./"s + kLibraryName,
      "../suite-libs/"s + kLibraryName,
      "..",
      ".",
      "lib..so",
      kLibraryName + "\0.txt"s,
      "\0"s + kLibraryName,
  };
  for (const std::string& name : refused) {
    std::string error;
    EXPECT_FALSE(SuiteLibrary::Load(name, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  EXPECT_FALSE(SuiteLibrary::Load(""));  // without an error sink too
}

TEST(PlatformSuiteLibrary, LoadsFromTheSuiteFolderAndUnloadsAtTheEnd) {
  ScopedEnv libDir("HX_LIB_DIR", kLibraryDir.string());
  std::string error;
  std::optional<SuiteLibrary> library = SuiteLibrary::Load(kLibraryName, &error);
  ASSERT_TRUE(library) << error;
  EXPECT_EQ(fs::path(library->path()), kLibraryDir / kLibraryName);
  auto* magic = library->Function<int()>("HxTestLibraryMagic");
  ASSERT_NE(magic, nullptr);
  EXPECT_EQ(magic(), kMagic);
  EXPECT_EQ(library->Symbol("NoSuchSymbol"), nullptr);
  const std::string path = library->path();
  EXPECT_TRUE(IsLoaded(path));

  // The optional still holds the moved-from object, so the reset below runs its destructor while
  // `moved` owns the handle.
  SuiteLibrary moved = std::move(*library);
  library.reset();  // the moved-from object unloads nothing
  EXPECT_TRUE(IsLoaded(path));
  EXPECT_EQ(moved.Function<int()>("HxTestLibraryMagic")(), kMagic);
  { SuiteLibrary gone = std::move(moved); }
  // The inner block destroyed the last owner, so the linker must no longer know the path.
  EXPECT_FALSE(IsLoaded(path));
}

TEST(PlatformSuiteLibrary, CodeInsideASharedLibraryFindsThatLibrarysFolder) {
  std::optional<SuiteLibrary> library;
  {
    // The override ends with this block, so the later call can't get the folder from it.
    ScopedEnv libDir("HX_LIB_DIR", kLibraryDir.string());
    library = SuiteLibrary::Load(kLibraryName);
  }
  ASSERT_TRUE(library);
  ScopedEnv noLibDir("HX_LIB_DIR", std::nullopt);
  auto* suiteDir = library->Function<std::size_t(char*, std::size_t)>("HxTestLibrarySuiteDir");
  ASSERT_NE(suiteDir, nullptr);
  char buffer[4096];
  ASSERT_LT(suiteDir(buffer, sizeof buffer), sizeof buffer);
  EXPECT_EQ(fs::path(buffer), fs::canonical(kLibraryDir));
}

TEST(PlatformSuiteLibrary, NeverLoadsFromTheCurrentFolder) {
  TempDir current;
  // A loadable copy lies in the current folder, so a search there would succeed and fail the test.
  fs::copy_file(kLibraryDir / kLibraryName, current.path() / kLibraryName);
  // Declared after the temporary folder, so the process leaves that folder before it is destroyed.
  ScopedCurrentDir cd(current.path());
  {
    TempDir emptySuite;
    ScopedEnv libDir("HX_LIB_DIR", emptySuite.path().string());
    std::string error;
    EXPECT_FALSE(SuiteLibrary::Load(kLibraryName, &error));
    EXPECT_NE(error.find(emptySuite.path().string()), std::string::npos) << error;
  }
  {
    ScopedEnv libDir("HX_LIB_DIR", std::nullopt);  // the build's lib/helixor, which lacks it
    EXPECT_FALSE(SuiteLibrary::Load(kLibraryName));
  }
  // A relative folder would be the current one, or one below it: only an absolute
  // folder is taken.
  for (const char* relative : {".", "./", "sub/.."}) {
    SCOPED_TRACE(relative);
    // "sub/.." resolves only if "sub" exists; on later rounds the call finds it there and does
    // nothing.
    fs::create_directories(current.path() / "sub");
    ScopedEnv libDir("HX_LIB_DIR", relative);
    std::string error;
    EXPECT_FALSE(SuiteLibrary::Load(kLibraryName, &error));
    EXPECT_NE(error.find("HX_LIB_DIR"), std::string::npos) << error;
    EXPECT_FALSE(IsLoaded((current.path() / kLibraryName).string()));
  }
}

TEST(PlatformSuiteLibrary, AFileThatIsNotALibraryFailsWithTheLoadersReason) {
  TempDir suite;
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // load.
  std::ofstream(suite.path() / "libbroken.so") << "not an ELF file";
  ScopedEnv libDir("HX_LIB_DIR", suite.path().string());
  std::string error;
  EXPECT_FALSE(SuiteLibrary::Load("libbroken.so", &error));
  EXPECT_NE(error.find("libbroken.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace hx::platform::testing
