// The settings dialog exports: one dialog, three ways to ask for it.
#include "pipeline/conversion.h"
#include "kiv131.h"

#if KIV_WITH_DIALOG
#include "ui/output_dialog.h"
#endif

extern "C" KIV_EXPORT int KIV_CALL kiv_output_dlg_opt(kiv_opt* opt, kiv_options* ext,
                                                      const char* caption, const char* masks,
                                                      const char* out_name, int size_editable,
                                                      int auto_update) {
  // One dialog in the process, and none from inside a running conversion.
  kiv::BusyGuard busy(kiv::BusyGuard::kDialog);
  if (!busy.owns()) return 0;
#if KIV_WITH_DIALOG
  return kiv::OutputDialog(opt, caption, masks, size_editable, auto_update, out_name, ext);
#else
  // No dialog in this build: nothing is shown and the options stay as they are.
  (void)opt, (void)ext, (void)caption, (void)masks, (void)out_name, (void)size_editable,
      (void)auto_update;
  return 0;
#endif
}

extern "C" KIV_EXPORT int KIV_CALL kiv_output_dlg_ex(kiv_opt* opt, const char* caption,
                                                     const char* masks, const char* out_name,
                                                     int size_editable, int auto_update) {
  return kiv_output_dlg_opt(opt, nullptr, caption, masks, out_name, size_editable, auto_update);
}

extern "C" KIV_EXPORT int KIV_CALL kiv_output_dlg(kiv_opt* opt, const char* caption,
                                                  const char* masks, int size_editable,
                                                  int auto_update) {
  return kiv_output_dlg_opt(opt, nullptr, caption, masks, nullptr, size_editable, auto_update);
}
