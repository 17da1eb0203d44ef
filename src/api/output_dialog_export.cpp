// The settings dialog export.
#include "kiv131.h"

extern "C" KIV_EXPORT int KIV_CALL kiv_output_dlg(kiv_opt* opt, const char* caption,
                                                  const char* masks, int size_editable,
                                                  int auto_update) {
  // No dialog in this build: nothing is shown and the options stay as they are.
  return 0;
}
