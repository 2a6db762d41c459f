#include "sys/descriptors.h"

#include <sys/resource.h>

#include <cstdint>

namespace sys {

size_t RaiseDescriptorLimit() {
  struct rlimit l {};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 1024;
  // An unlimited hard limit is still bounded by the kernel's own; ask for a number it grants.
  const rlim_t want = l.rlim_max == RLIM_INFINITY ? rlim_t{1} << 16 : l.rlim_max;
  if (l.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  if (l.rlim_cur < want) {
    struct rlimit raised = l;
    raised.rlim_cur = want;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) l = raised;
  }
  return static_cast<size_t>(l.rlim_cur);
}

}  // namespace sys
