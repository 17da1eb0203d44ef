// Installing the library into a prefix and building hosts against it, with
// pkg-config and with the CMake package.
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Quote;


// Each test installs into a prefix of its own, so that tests running at the
// same time do not meet.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    installed_ = test::Run("cmake --install " + Quote(KIV_BINARY_DIR) + " --prefix " +
                           Quote(prefix_) + " >/dev/null") == 0;
  }
  std::string dir = test::TempDir();
  std::string prefix_ = dir + "/prefix";
  bool installed_ = false;
  std::string masks = test::SourcePath("samples/frames/frame0*.bmp");

  // A library built with the address sanitizer needs its run-time loaded
  // first, which a host built without it does not do by itself. Leaks are
  // looked for only in hosts of ours.
  static std::string Preload(bool leaks) {
    if (!KIV_ASAN_RUNTIME[0]) return "";
    return std::string("LD_PRELOAD=") + Quote(KIV_ASAN_RUNTIME) +
           (leaks ? " " : " ASAN_OPTIONS=detect_leaks=0 ");
  }

  // Runs a built host on the sample frames and checks what it printed.
  void RunHost(const std::string& host) {
    std::string movie = dir + "/movie.flc";
    std::string out = test::RunOutput(Preload(true) + "LD_LIBRARY_PATH=" + Quote(prefix_ + "/lib") + " " +
                                      Quote(host) + " " + Quote(masks) + " " + Quote(movie) +
                                      " 2>&1; echo exit=$?");
    EXPECT_NE(out.find("result 0: Finished successfully."), std::string::npos) << out;
    EXPECT_NE(out.find("frame 9/9"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_GT(test::ReadFile(movie).size(), 128u);
  }
};

TEST_F(Install, PutsLibraryHeaderToolAndPackageFiles) {
  ASSERT_TRUE(installed_);
  for (const char* f : {"include/kiv131.h", "lib/libkiv131.so.1", "bin/kiv",
                        "lib/pkgconfig/kiv131.pc", "lib/cmake/kiv131/kiv131Config.cmake"})
    EXPECT_EQ(test::Run("test -e " + Quote(prefix_ + "/" + f)), 0) << f;
}

TEST_F(Install, HostBuildsWithPkgConfig) {
  ASSERT_TRUE(installed_);
  ASSERT_TRUE(test::HaveTool("pkg-config"));
  std::string host = dir + "/host";
  ASSERT_EQ(test::Run("cc -o " + Quote(host) + " " + Quote(test::SourcePath("examples/c_host/host.c")) +
                " $(PKG_CONFIG_PATH=" + Quote(prefix_ + "/lib/pkgconfig") +
                " pkg-config --cflags --libs kiv131)"),
            0);
  RunHost(host);
}

TEST_F(Install, HostBuildsWithTheCMakePackage) {
  ASSERT_TRUE(installed_);
  std::string build = dir + "/build";
  ASSERT_EQ(test::Run("cmake -S " + Quote(test::SourcePath("examples/c_host")) + " -B " + Quote(build) +
                " -DCMAKE_PREFIX_PATH=" + Quote(prefix_) + " >/dev/null && cmake --build " +
                Quote(build) + " >/dev/null"),
            0);
  RunHost(build + "/host");
}

TEST_F(Install, PythonExampleConvertsThroughCtypes) {
  ASSERT_TRUE(installed_);
  ASSERT_TRUE(test::HaveTool("python3"));
  std::string movie = dir + "/movie.hav";
  std::string out = test::RunOutput(Preload(false) + "python3 " + Quote(test::SourcePath("examples/python/kiv_convert.py")) +
                                    " " + Quote(masks) + " " + Quote(movie) + " " +
                                    Quote(prefix_ + "/lib/libkiv131.so.1") + " 2>&1; echo exit=$?");
  EXPECT_NE(out.find("frame 9/9"), std::string::npos) << out;
  EXPECT_NE(out.find("result 0: Finished successfully."), std::string::npos) << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  EXPECT_GT(test::ReadFile(movie).size(), 4160u);
}

// The README's pkg-config lines as printed: the host runs without the
// install's lib folder on the loader path.
TEST_F(Install, ReadmePkgConfigExampleRunsAsPrinted) {
  ASSERT_TRUE(installed_);
  ASSERT_TRUE(test::HaveTool("pkg-config"));
  const std::vector<uint8_t> readme = test::ReadFile(test::SourcePath("README.md"));
  const std::string text(readme.begin(), readme.end());
  const std::string build = "cc -o host examples/c_host/host.c $(pkg-config --cflags --libs kiv131) \\\n"
                            "   -Wl,-rpath,$(pkg-config --variable=libdir kiv131)\n";
  ASSERT_NE(text.find(build), std::string::npos) << "the README's build lines changed";
  std::string host = dir + "/host";
  ASSERT_EQ(test::Run("cd " + Quote(test::SourcePath("")) + " && PKG_CONFIG_PATH=" +
                      Quote(prefix_ + "/lib/pkgconfig") + " sh -c " +
                      Quote("cc -o " + Quote(host) + " examples/c_host/host.c $(pkg-config --cflags --libs kiv131) "
                            "-Wl,-rpath,$(pkg-config --variable=libdir kiv131)")),
            0);
  std::string movie = dir + "/movie.flc";
  std::string out = test::RunOutput("env -u LD_LIBRARY_PATH " + Preload(true) + Quote(host) + " " +
                                    Quote(masks) + " " + Quote(movie) + " 2>&1; echo exit=$?");
  EXPECT_NE(out.find("result 0: Finished successfully."), std::string::npos) << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

TEST_F(Install, PythonExampleFindsTheInstalledLibraryByItself) {
  ASSERT_TRUE(installed_);
  ASSERT_TRUE(test::HaveTool("python3"));
  std::string movie = dir + "/movie.hav";
  // Only the installed kiv on PATH says where the install is.
  std::string out = test::RunOutput(
      "env -u LD_LIBRARY_PATH -u KIV131_LIBRARY -u PKG_CONFIG_PATH PATH=" + Quote(prefix_ + "/bin") +
      ":/usr/bin:/bin " + Preload(false) + "python3 " +
      Quote(test::SourcePath("examples/python/kiv_convert.py")) + " " + Quote(masks) + " " +
      Quote(movie) + " 2>&1; echo exit=$?");
  EXPECT_NE(out.find("result 0: Finished successfully."), std::string::npos) << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  EXPECT_GT(test::ReadFile(movie).size(), 4160u);
}

}  // namespace
}  // namespace kiv
