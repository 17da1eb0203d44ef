#include "ui/output_dialog.h"

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "pipeline/common.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "platform/dialogs.h"
#include "runtime/monitor.h"
#include "ui/settings_form.h"

namespace kiv {
namespace {

DialogShownHook& ShownHook() {
  static DialogShownHook hook;
  return hook;
}

bool& DialogRunning() {
  static bool running = false;
  return running;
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

void SetDialogShownHook(DialogShownHook hook) { ShownHook() = std::move(hook); }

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
    if (ShownHook())
      QTimer::singleShot(0, &form, [&form] { MonitoredAbsorb([&] { ShownHook()(form); }); });
    const int modal = form.exec();
    form.StoreControls();
    form.FreePreview();
    ok = modal == QDialog::Accepted;
  });
  return ok;
}

int32_t OutputDialog(kiv_opt* opt, const char* caption, const char* masks, int32_t sizeEditable,
                     int32_t autoUpdate, const char* outName, kiv_options* ext) {
  // One dialog at a time; widgets need a widgets application.
  QCoreApplication* existing = QCoreApplication::instance();
  if (!opt || DialogRunning() || (existing && !qobject_cast<QApplication*>(existing)) ||
      (!existing && !CanShowWindows()))
    return 0;
  DialogRunning() = true;
  // Without the host's application, one lives for the dialog's lifetime.
  static int argc = 1;
  static char* argv[] = {program_invocation_name, nullptr};
  std::unique_ptr<QApplication> own;
  int32_t result = 0;
  MonName name("kiv_output_dlg");
  MonitoredAbsorb([&] {
    if (!existing) own = std::make_unique<QApplication>(argc, argv);
    QOutFileRec job{};
    job.ext = ResolveExtOptions(ext);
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
  DialogRunning() = false;
  return result;
}

}  // namespace kiv
