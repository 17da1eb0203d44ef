/* The public header is plain C and the shared library links from C. */
#include <stdio.h>

#include "kiv131.h"

int main(void) {
  kiv_opt opt;
  kiv_init_opt(&opt);
  kiv_width(&opt, 3);
  /* A width of 3 must be stored as 4; the struct is 104 bytes plus one pointer, 112 with 8-byte
     pointers. */
  if (opt.width != 4 || sizeof(kiv_opt) != 104 + sizeof(void*)) return 1;
  if (kiv_convert_opt("", "x.hav", NOT_SET, &opt) != KIV_NOTHING_TO_DO) return 1;
  puts(kiv_get_status_msg());
  kiv_options ext;
  kiv_init_options(&ext);
  kiv_order(&ext, KIV_ORDER_NATURAL);
  kiv_audio_file(&ext, "music.mp3");
  kiv_audio_mode(&ext, KIV_AUDIO_HOLD);
  if (ext.audio_mode != KIV_AUDIO_HOLD) return 1;
  if (kiv_convert_ex("", "x.hav", NOT_SET, &opt, &ext) != KIV_NOTHING_TO_DO) return 1;
  /* With no reports, index 0 must still give a non-null, empty text, since its first character is
     read. */
  if (kiv_report_count() != 0 || kiv_report_kind(0) != 0 || kiv_report_text(0)[0]) return 1;
  return 0;
}
