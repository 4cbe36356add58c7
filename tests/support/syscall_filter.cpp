/*
 * Builds a small seccomp BPF program and installs it on the calling process. The program checks
 * the architecture first, because call numbers differ between architectures, then the call number
 * and optionally one argument. It ends by answering an errno or by letting the call through.
 */
#include "tests/support/syscall_filter.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <vector>

namespace bv::test {

namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the filter is written for x86-64 and AArch64"
#endif

sock_filter statement(unsigned short code, unsigned value) { return sock_filter{code, 0, 0, value}; }
sock_filter jump_if_equal(unsigned value, unsigned char if_true, unsigned char if_false) {
  return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, if_true, if_false, value};
}

}  // namespace

bool refuse_system_call(long number, int error, std::optional<int> nonzero_argument) {
  // The errno travels in the low 16 bits of the filter's return value, and the refused call is
  // never run.
  const unsigned refuse = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
  // Each jump counts the statements it passes over.
  std::vector<sock_filter> program = {
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jump_if_equal(kArchitecture, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  if (nonzero_argument) {
    const auto argument = static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(*nonzero_argument));
    // Another call number skips three statements and lands on the final allow; below, a zero
    // argument skips only the refusal.
    program.push_back(jump_if_equal(static_cast<unsigned>(number), 0, 3));
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument));  // the low half (little-endian)
    program.push_back(jump_if_equal(0, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, refuse));
  } else {
    program.push_back(jump_if_equal(static_cast<unsigned>(number), 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, refuse));
  }
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // An unprivileged process may install a filter only once no_new_privs is set, so this must come
  // first.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace bv::test
