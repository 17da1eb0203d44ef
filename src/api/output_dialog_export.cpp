// The settings dialog export.
#include "api/driver.h"
#include "kiv131.h"

#if KIV_WITH_DIALOG
#include "ui/output_dialog.h"
#endif

extern "C" KIV_EXPORT int KIV_CALL kiv_output_dlg(kiv_opt* opt, const char* caption,
                                                  const char* masks, int size_editable,
                                                  int auto_update) {
  // The dialog's preview shares the conversion's state.
  kiv::BusyGuard busy;
  if (!busy.owns()) return 0;
#if KIV_WITH_DIALOG
  return kiv::OutputDialog(opt, caption, masks, size_editable, auto_update);
#else
  // No dialog in this build: nothing is shown and the options stay as they are.
  return 0;
#endif
}

extern "C" KIV_EXPORT int KIV_CALL kiv_output_dlg_ex(kiv_opt* opt, const char* caption,
                                                     const char* masks, const char* out_name,
                                                     int size_editable, int auto_update) {
#if KIV_WITH_DIALOG
  return kiv::OutputDialog(opt, caption, masks, size_editable, auto_update, out_name);
#else
  (void)out_name;
  return kiv_output_dlg(opt, caption, masks, size_editable, auto_update);
#endif
}

extern "C" KIV_EXPORT int KIV_CALL kiv_output_dlg_opt(kiv_opt* opt, kiv_options* ext,
                                                      const char* caption, const char* masks,
                                                      const char* out_name, int size_editable,
                                                      int auto_update) {
#if KIV_WITH_DIALOG
  kiv::BusyGuard busy;
  if (!busy.owns()) return 0;
  return kiv::OutputDialog(opt, caption, masks, size_editable, auto_update, out_name, ext);
#else
  (void)ext;
  return kiv_output_dlg_ex(opt, caption, masks, out_name, size_editable, auto_update);
#endif
}
