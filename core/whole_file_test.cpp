#include "core/whole_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using Step = WholeFileError::Step;

// What each kind of path gives, with the options a caller may pass.
TEST(WholeFile, ReadsRegularFilesOnlyWithinTheCap) {
  test::TempDir dir;
  const fs::path root = dir.path();
  const std::string big(200'000, 'x');  // several reads
  test::write_file(root / "big", big);
  test::write_file(root / "empty", "");
  fs::create_directory(root / "folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_symlink(root / "big", root / "link");
  fs::create_symlink(root / "pipe", root / "pipe-link");

  struct Case {
    const char* name;
    WholeFileOptions options;
    std::optional<std::string> bytes;
    WholeFileError error;
  };
  const Case cases[] = {
      {"big", {}, big, {}},
      {"empty", {}, "", {}},
      {"link", {}, big, {}},
      {"big", {.size_cap = big.size()}, big, {}},
      {"big", {.size_cap = 1000}, std::nullopt, {.step = Step::too_large, .size = big.size()}},
      {"missing", {}, std::nullopt, {.step = Step::open, .err = ENOENT}},
      {"big/below", {}, std::nullopt, {.step = Step::open, .err = ENOTDIR}},
      {"folder", {}, std::nullopt, {.step = Step::not_regular, .directory = true}},
      {"pipe", {}, std::nullopt, {.step = Step::not_regular}},  // no writer: the open must not wait
      {"pipe-link", {}, std::nullopt, {.step = Step::not_regular}},
      {"link", {.open_flags = O_NOFOLLOW}, std::nullopt, {.step = Step::open, .err = ELOOP}},
  };
  for (const Case& c : cases) {
    auto read = read_whole_file((root / c.name).c_str(), c.options);
    if (c.bytes) {
      ASSERT_TRUE(read) << c.name;
      EXPECT_EQ(*read, *c.bytes) << c.name;
      continue;
    }
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().step, c.error.step) << c.name;
    EXPECT_EQ(read.error().err, c.error.err) << c.name;
    EXPECT_EQ(read.error().directory, c.error.directory) << c.name;
    EXPECT_EQ(read.error().size, c.error.size) << c.name;
  }

  // A relative name is taken from the given folder.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto relative = read_whole_file("big", {.dir_fd = fd});
  ::close(fd);
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, big);
}

}  // namespace
}  // namespace bv
