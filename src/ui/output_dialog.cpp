#include "ui/output_dialog.h"

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "pipeline/common.h"
#include "pipeline/conversion.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "platform/dialogs.h"
#include "runtime/context.h"
#include "runtime/monitor.h"
#include "ui/settings_form.h"

namespace kiv {
namespace {

// The test hook belongs to the process's one dialog (see kiv131.h).
struct ShownHookSlot {
  std::mutex lock;
  DialogShownHook hook;
};

ShownHookSlot& ShownHookStore() {
  static ShownHookSlot slot;
  return slot;
}

DialogShownHook ShownHook() {
  ShownHookSlot& slot = ShownHookStore();
  std::lock_guard<std::mutex> hold(slot.lock);
  return slot.hook;
}

// A Qt application without a platform to show windows on ends the
// process; without a display the dialog fails instead.
bool CanShowWindows() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

void CopyEdited(const QOutFileRec& job, kiv_opt& opt) {
  opt.width = job.width;
  opt.height = job.height;
  opt.bpp = job.bpp;
  opt.dither = job.dither;
  for (int c = 0; c < 3; ++c) {
    opt.gamma[c] = job.gamma[c];
    opt.brightness[c] = job.brightness[c];
    opt.contrast[c] = job.contrast[c];
  }
  opt.soften = job.soften;
  opt.sharpen = job.sharpen;
  opt.edge_enhance = job.edge_enhance;
  opt.save_backwards = job.save_backwards;
}

}  // namespace

void SetDialogShownHook(DialogShownHook hook) {
  ShownHookSlot& slot = ShownHookStore();
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.hook = std::move(hook);
}

bool RunDialog(QOutFileRec& job, const std::string& caption, bool sizeEditable, bool autoUpdate,
               const std::string& unmatchedMasks) {
  MonName name("RunDialog");
  bool ok = false;
  MonitoredAbsorb([&] {
    TfrmSet form(job, sizeEditable, autoUpdate);
    form.NoteUnmatchedMasks(unmatchedMasks);
    form.setWindowTitle(QString::fromLocal8Bit(caption));
    form.Initialise();
    form.LoadControls();
    if (DialogShownHook hook = ShownHook())
      QTimer::singleShot(0, &form, [&form, hook] { MonitoredAbsorb([&] { hook(form); }); });
    const int modal = form.exec();
    form.StoreControls();
    form.FreePreview();
    ok = modal == QDialog::Accepted;
  });
  return ok;
}

int32_t OutputDialog(kiv_opt* opt, const char* caption, const char* masks, int32_t sizeEditable,
                     int32_t autoUpdate, const char* outName, kiv_options* ext) {
  // Widgets need a widgets application; the caller lets one dialog run at
  // a time.
  QCoreApplication* existing = QCoreApplication::instance();
  if (!opt || (existing && !qobject_cast<QApplication*>(existing)) ||
      (!existing && !CanShowWindows()))
    return 0;
  // Without the host's application, one lives for the dialog's lifetime;
  // its arguments must outlive it.
  int argc = 1;
  char* argv[] = {program_invocation_name, nullptr};
  std::unique_ptr<QApplication> own;
  // The preview reads through a conversion of its own, which reports
  // nothing: the last conversion's status and report stay as they were.
  Conversion preview(*opt, ResolveExtOptions(ext), false);
  ContextScope scope(preview.context());
  QOutFileRec& job = preview.job();
  int32_t result = 0;
  MonName name("kiv_output_dlg");
  MonitoredAbsorb([&] {
    if (!existing) own = std::make_unique<QApplication>(argc, argv);
    BusyCursor(true);
    StartJob(job);
    ExpandMasks(job, masks ? masks : "");
    BusyCursor(false);
    SetUpJob(job, nullptr, *opt, 1.0);
    if (outName && IsMovieFormat(FFType(outName))) job.out_type = FFType(outName);
    const std::string given = masks ? Trim(masks) : "";
    const std::string unmatched = job.files.empty() ? given : "";
    if (RunDialog(job, caption ? caption : "", sizeEditable == 1, autoUpdate == 1, unmatched)) {
      CopyEdited(job, *opt);
      if (job.ext.knowsFit) ext->fit = job.fit;
      result = 1;
    }
    EndJob(job);
  });
  BusyCursor(false);
  own.reset();
  return result;
}

}  // namespace kiv
