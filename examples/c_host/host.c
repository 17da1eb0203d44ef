/* A small host of the kiv131 library: sets options, shows progress, stops
 * on request, converts and prints the status and the elapsed time.
 *
 *   host MASKS OUTPUT [MAX_FRAMES]
 *
 * With MAX_FRAMES the host aborts the conversion before that frame, which
 * leaves a valid movie of the frames written so far. */
#include <stdio.h>
#include <stdlib.h>

#include <kiv131.h>

static int max_frames = 0;

static void KIV_CALL on_progress(int code, int current, int total) {
  switch (code) {
    case KIV_PROGRESS_START: printf("started\n"); break;
    case KIV_PROGRESS_PALETTE: printf("palette %d/%d\n", current, total); break;
    case KIV_PROGRESS_FRAME:
      printf("frame %d/%d\n", current, total);
      if (max_frames > 0 && current > max_frames) kiv_abort();
      break;
    case KIV_PROGRESS_DONE: printf("done\n"); break;
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s MASKS OUTPUT [MAX_FRAMES]\n", argv[0]);
    return 2;
  }
  if (argc > 3) max_frames = atoi(argv[3]);

  kiv_opt opt;
  kiv_init_opt(&opt);
  kiv_width(&opt, 320);
  kiv_height(&opt, 240);
  kiv_bpp(&opt, 8);
  kiv_dither(&opt, 1);
  kiv_gamma(&opt, 1.2, 1.2, 1.2);
  kiv_set_progress_handler(&opt, on_progress);

  int rc = kiv_convert_opt(argv[1], argv[2], 15.0, &opt);
  printf("result %d: %s\n", rc, kiv_get_status_msg());
  printf("time: %s (%.3f s)\n", kiv_get_time_str(), kiv_get_time());
  return rc == KIV_OK || rc == KIV_ABORTED ? 0 : 1;
}
