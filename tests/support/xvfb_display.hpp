#pragma once
// A private X server (Xvfb) for one GUI test process: its own display number and screen size,
// independent of any display the test runner has. It ends with the object, or with the process
// that started it.

#include <sys/types.h>

#include <string>

namespace bv::test {

class XvfbDisplay {
 public:
  explicit XvfbDisplay(int width = 1920, int height = 1080);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return !name_.empty(); }
  // ":N"
  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  int width_, height_;
};

}  // namespace bv::test
