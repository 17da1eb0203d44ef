/* The public header is plain C and the shared library links from C. */
#include <stdio.h>

#include "kiv131.h"

int main(void) {
  kiv_opt opt;
  kiv_init_opt(&opt);
  kiv_width(&opt, 3);
  if (opt.width != 4 || sizeof(kiv_opt) != 104 + sizeof(void*)) return 1;
  if (kiv_convert_opt("", "x.hav", NOT_SET, &opt) != KIV_NOTHING_TO_DO) return 1;
  puts(kiv_get_status_msg());
  return 0;
}
