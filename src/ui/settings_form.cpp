/*
 * Runs the dialog that edits one job record in place beside a preview of one frame. Initialise has
 * to run before LoadControls, since it fills the function and depth lists in which LoadControls
 * then selects. An edit goes from its control through a handler into job_, and RefreshPreview
 * copies the loaded source picture, applies the adjustments held in job_ and draws the copy. Qt
 * signals fire for changes made by code as well as by the user, and message processing can start
 * one handler inside another, so the handlers share the flags loading_, storing_, reloading_ and
 * refreshing_ to turn such calls away.
 */
#include "ui/settings_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "formats/format_ids.h"
#include "formats/image_load.h"
#include "formats/save_depth.h"
#include "platform/dialogs.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"
#include "ui/builtin_picture.h"
#include "ui/focus_scroll_bar.h"

namespace kiv {
namespace {

// The parent owns the widget, so nothing here deletes it. Positions count from the parent's
// corner, which for grouped controls is the group box.
template <class W>
W* Make(QWidget* parent, const char* name, int x, int y, int width, int height) {
  W* widget = new W(parent);
  widget->setObjectName(name);
  widget->setGeometry(x, y, width, height);
  return widget;
}

template <class W>
W* Make(QWidget* parent, const char* name, const char* caption, int x, int y, int width,
        int height) {
  W* widget = Make<W>(parent, name, x, y, width, height);
  widget->setText(caption);
  return widget;
}

QGroupBox* Group(QWidget* parent, const char* name, const char* caption, int x, int y, int width,
                 int height) {
  QGroupBox* group = Make<QGroupBox>(parent, name, x, y, width, height);
  group->setTitle(caption);
  return group;
}

// Slider settings of the channel functions: decimals, page, step, max, min.
struct ChannelRange {
  int32_t decimals;
  double page, step, max, min;
};
constexpr ChannelRange kToneRange{0, 10, 1, 100, -100};
// The smallest gamma is 0.01, so the slider cannot reach zero; steps of 0.01 up to 4.99 give bar
// positions 0 to 498.
constexpr ChannelRange kGammaRange{2, 0.1, 0.01, 4.99, 0.01};

// These are row numbers of lstFunc, so they must keep the order in which Initialise adds the
// names. ShowFunction also relies on the two runs: the first three have channel sliders, the last
// three a single check box.
enum : int32_t { kFnBrightness, kFnContrast, kFnGamma, kFnSoften, kFnSharpen, kFnEdgeEnhance };

}  // namespace

// job is kept by reference and must outlive the form. Edits are written to it while the dialog is
// open, and Cancel only ends the dialog as rejected without putting anything back, so the caller
// has to go by the dialog's result.
TfrmSet::TfrmSet(QOutFileRec& job, bool sizeEditable, bool autoUpdateInitial)
    : job_(job), backup_(job), sizeEditable_(sizeEditable), autoUpdateInitial_(autoUpdateInitial) {
  setObjectName("frmSet");
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);
  setFixedSize(592, 405);
  setSizeGripEnabled(false);
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  BuildControls();
}

TfrmSet::~TfrmSet() { FreePreview(); }

// Makes the controls first and connects them last, so no handler runs while some of the pointers
// are still unset. The state of the job comes in later, through Initialise and LoadControls.
void TfrmSet::BuildControls() {
  pnlPreview = Make<QFrame>(this, "pnlPreview", 8, 8, 322, 242);
  pnlPreview->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlPreview->setLineWidth(1);
  scrFrame = Make<FocusScrollBar>(this, "scrFrame", 8, 256, 322, 17);
  scrFrame->setOrientation(Qt::Horizontal);
  edFrameNo = Make<QLineEdit>(this, "edFrameNo", 8, 279, 76, 21);
  edFileName = Make<QLineEdit>(this, "edFileName", 88, 279, 242, 21);
  SetReadOnlyLook(*edFrameNo);
  SetReadOnlyLook(*edFileName);

  btnOK = Make<QPushButton>(this, "btnOK", "OK", 504, 12, 80, 25);
  btnOK->setDefault(true);
  btnCancel = Make<QPushButton>(this, "btnCancel", "Cancel", 504, 43, 80, 25);
  btnUndo = Make<QPushButton>(this, "btnUndo", "Revert...", 504, 74, 80, 25);

  grpPreview = Group(this, "grpPreview", "Preview", 340, 4, 156, 95);
  chkAutoUpdate = Make<QCheckBox>(grpPreview, "chkAutoUpdate", "Autoupdate", 12, 24, 132, 20);
  btnUpdate = Make<QPushButton>(grpPreview, "btnUpdate", "Update Now", 12, 56, 132, 25);

  grpResolution = Group(this, "grpResolution", "Resolution and Frame Order", 8, 306, 322, 91);
  Make<QLabel>(grpResolution, "lblResolution", "Resolution", 12, 24, 76, 20);
  edWidth = Make<QSpinBox>(grpResolution, "edWidth", 92, 22, 64, 22);
  Make<QLabel>(grpResolution, "lblX", "X", 162, 24, 12, 20)->setAlignment(Qt::AlignCenter);
  edHeight = Make<QSpinBox>(grpResolution, "edHeight", 180, 22, 64, 22);
  cmbFit = Make<QComboBox>(grpResolution, "cmbFit", 250, 22, 66, 22);
  // "Letterbox" would not fit the box.
  cmbFit->setToolTip("Pictures of another shape than the frame: stretched, fitted inside with "
                     "margins (letterbox), or cropped");
  cmbFit->addItem("Stretch", kFitStretch);
  cmbFit->addItem("Fit", kFitLetterbox);
  cmbFit->addItem("Crop", kFitCrop);
  Make<QLabel>(grpResolution, "lblBpp", "Bits per pixel", 12, 54, 76, 20);
  cmbBpp = Make<QComboBox>(grpResolution, "cmbBpp", 92, 52, 76, 22);
  chkDither = Make<QCheckBox>(grpResolution, "chkDither", "8-bit Dithering", 192, 46, 124, 20);
  chkReverse = Make<QCheckBox>(grpResolution, "chkReverse", "Save Backwards", 192, 66, 124, 20);

  grpFunctions = Group(this, "grpFunctions", "Image Functions", 340, 106, 244, 291);
  lstFunc = Make<QListWidget>(grpFunctions, "lstFunc", 12, 24, 220, 110);
  static const char* const kNames[3][3] = {
      {"lblRed", "scrRed", "edRed"}, {"lblGreen", "scrGreen", "edGreen"},
      {"lblBlue", "scrBlue", "edBlue"}};
  static const char* const kCaptions[3] = {"Red", "Green", "Blue"};
  static const QColor kColours[3] = {QColor(0x80, 0, 0), QColor(0, 0x80, 0), QColor(0, 0, 0xff)};
  for (int c = 0; c < 3; ++c) {
    int y = 160 + 40 * c;
    lblChannel[c] = Make<QLabel>(grpFunctions, kNames[c][0], kCaptions[c], 12, y, 40, 21);
    QPalette p = lblChannel[c]->palette();
    p.setColor(QPalette::WindowText, kColours[c]);
    lblChannel[c]->setPalette(p);
    scrChannel[c] = Make<FocusScrollBar>(grpFunctions, kNames[c][1], 54, y + 2, 124, 17);
    scrChannel[c]->setOrientation(Qt::Horizontal);
    edChannel[c] = Make<QLineEdit>(grpFunctions, kNames[c][2], 184, y, 48, 21);
    edChannel[c]->setAlignment(Qt::AlignRight);
    lblChannel[c]->hide();
    scrChannel[c]->hide();
    edChannel[c]->hide();
  }
  // Takes the place of the red row at y = 160: ShowFunction shows either the channel rows or this
  // box.
  chkOn = Make<QCheckBox>(grpFunctions, "chkOn", "Applied", 12, 160, 120, 21);
  chkOn->hide();
  chkLink = Make<QCheckBox>(grpFunctions, "chkLink", "Link channels", 12, 138, 220, 18);
  chkLink->hide();
  lblNoMatch = Make<QLabel>(pnlPreview, "lblNoMatch", 4, 200, 314, 38);
  lblNoMatch->setAlignment(Qt::AlignCenter);
  lblNoMatch->setWordWrap(true);
  lblNoMatch->hide();
  SetTabOrder();

  // Every event runs in an absorbing frame of its own: nothing is thrown
  // through the toolkit.
  auto on = [this](auto* sender, auto signal, void (TfrmSet::*handler)()) {
    // The lambda takes no arguments, so Qt drops the ones a signal carries and the handlers read
    // the controls instead.
    connect(sender, signal, this, [this, handler] { MonitoredAbsorb([&] { (this->*handler)(); }); });
  };
  on(lstFunc, &QListWidget::currentRowChanged, &TfrmSet::lstFuncClick);
  on(scrChannel[0], &QScrollBar::valueChanged, &TfrmSet::scrRedChange);
  on(scrChannel[1], &QScrollBar::valueChanged, &TfrmSet::scrGreenChange);
  on(scrChannel[2], &QScrollBar::valueChanged, &TfrmSet::scrBlueChange);
  on(chkOn, &QCheckBox::toggled, &TfrmSet::chkOnClick);
  on(btnUpdate, &QPushButton::clicked, &TfrmSet::btnUpdateClick);
  on(chkAutoUpdate, &QCheckBox::toggled, &TfrmSet::chkAutoUpdateClick);
  on(scrFrame, &QScrollBar::valueChanged, &TfrmSet::scrFrameChange);
  on(chkReverse, &QCheckBox::toggled, &TfrmSet::chkReverseClick);
  on(edWidth, &QSpinBox::valueChanged, &TfrmSet::edWidthChange);
  on(edHeight, &QSpinBox::valueChanged, &TfrmSet::edWidthChange);
  on(cmbFit, &QComboBox::currentIndexChanged, &TfrmSet::cmbFitChange);
  on(btnUndo, &QPushButton::clicked, &TfrmSet::btnUndoClick);
  for (int c = 0; c < 3; ++c) {
    connect(edChannel[c], &QLineEdit::editingFinished, this,
            [this, c] { MonitoredAbsorb([&] { edChannelTyped(c); }); });
    // eventFilter swallows Return before the edit sees it, which leaves editingFinished above to
    // report the loss of focus.
    edChannel[c]->installEventFilter(this);
  }
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Left to right, top to bottom, as the form reads; hidden controls are
// passed over.
void TfrmSet::SetTabOrder() {
  QWidget* order[] = {scrFrame,      btnOK,         btnCancel,     btnUndo,   chkAutoUpdate,
                      btnUpdate,     lstFunc,       chkLink,       scrChannel[0], edChannel[0],
                      scrChannel[1], edChannel[1],  scrChannel[2], edChannel[2],  chkOn,
                      edWidth,       edHeight,      cmbFit,        cmbBpp,    chkDither,
                      chkReverse};
  // Qt links tab stops in pairs, so the pairs must run in sequence. The two read-only edits are
  // left out because they accept no focus.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

// Has to be called before Initialise, which reads the masks, and only when the job has no frames.
void TfrmSet::NoteUnmatchedMasks(const std::string& masks) { unmatchedMasks_ = masks; }

// Only the depths the output stores; every depth when the output is not
// known.
void TfrmSet::OfferDepths() {
  cmbBpp->clear();
  for (int32_t bits : {8, 16, 24}) {
    // FFSaveBpp answers the depth the format would store for the one asked, so an answer that
    // differs drops the entry: if 16 comes back as 24, 16-bit is not offered.
    if (IsMovieFormat(job_.out_type) && FFSaveBpp(job_.out_type, bits) != bits) continue;
    cmbBpp->addItem(QString("%1-bit").arg(bits), bits);
  }
}

void TfrmSet::Initialise() {
  MonName name("TfrmSet.Initialise");
  loading_ = true;
  PreviewCreate(box_, pnlPreview, 1);
  chkAutoUpdate->setChecked(autoUpdateInitial_);
  frameCount_ = job_.frame_count;
  if (frameCount_ == 0) {
    ImgFromFn(BuiltinPicture(), source_);
    ImgName(source_, "TfrmSet", "source");
    job_.width = source_.width;
    job_.height = source_.height;
    job_.bpp = 24;
    edFrameNo->clear();
    edFileName->setText(kBuiltinPictureCaption);
    if (!unmatchedMasks_.empty()) {
      lblNoMatch->setText("No picture matches " + QString::fromLocal8Bit(unmatchedMasks_) +
                          "; the built-in picture stands in for the frames.");
      lblNoMatch->show();
    }
  }
  // Taken after the built-in picture's size has gone in, so Revert restores what the form first
  // showed.
  backup_ = job_;
  lstFunc->clear();
  lstFunc->addItems(
      {"Brightness", "Contrast", "Gamma Correction", "Soften", "Sharpen", "Edge Enhance"});
  OfferDepths();
  edWidth->setEnabled(sizeEditable_);
  edHeight->setEnabled(sizeEditable_);
  cmbBpp->setEnabled(sizeEditable_);
  cmbFit->setVisible(job_.ext.knowsFit);
  loading_ = false;
}

void TfrmSet::LoadControls() {
  MonName name("TfrmSet.LoadControls");
  loading_ = true;
  sourceValid_ = false;
  // Called directly because toggled fires only on a change: a box already in the wanted state
  // would leave autoUpdate_ and the Update button out of step. The refresh inside it is held back
  // by loading_.
  chkAutoUpdateClick();
  // The range goes in before the value. A new QSpinBox holds 0 to 99 and would cut a width of 640
  // to 99.
  edWidth->setRange(4, 4096);
  edWidth->setValue(job_.width);
  edHeight->setRange(4, 4096);
  edHeight->setValue(job_.height);
  // A depth the output cannot store shows as the one it will be stored at.
  int depth = cmbBpp->findData(job_.bpp);
  if (depth < 0 && IsMovieFormat(job_.out_type))
    depth = cmbBpp->findData(FFSaveBpp(job_.out_type, job_.bpp));
  cmbBpp->setCurrentIndex(depth >= 0 ? depth : cmbBpp->count() - 1);
  cmbFit->setCurrentIndex(std::max(0, cmbFit->findData(job_.fit)));
  chkDither->setChecked(job_.dither == 1);
  chkReverse->setChecked(job_.save_backwards == 1);
  // With -1, the ValueStore that FunctionSelected runs first writes nothing. Otherwise slider
  // values from before Revert would overwrite the restored job.
  current_ = -1;
  frame_.bar = scrFrame;
  frame_.edit = nullptr;
  // A page is 5 percent of the frames: 100 frames give 5, while 10 frames give 0.5, which is
  // raised to 2. With no frames the maximum of 0 lies below the minimum of 1, so SliderSetUp makes
  // both 1 and disables the bar.
  SliderSetUp(frame_, 0, ClampReal(0.05 * frameCount_, 2, frameCount_), 1, frameCount_, 1);
  SliderSetValue(frame_, 1);
  lstFunc->setCurrentRow(0);  // switched to below, once the guard is clear
  loading_ = false;
  RefreshPreview();
  FunctionSelected();
}

// Depth and dithering have no handler of their own and reach the job only through here. When the
// size is not editable, width, height and depth keep the job's values.
void TfrmSet::StoreControls() {
  if (sizeEditable_) {
    job_.width = ClampInt(std::abs(edWidth->value()), 4, 4096);
    job_.height = ClampInt(std::abs(edHeight->value()), 4, 4096);
    job_.bpp = cmbBpp->currentData().toInt();
  }
  job_.dither = chkDither->isChecked() ? 1 : 0;
  job_.save_backwards = chkReverse->isChecked() ? 1 : 0;
}

void TfrmSet::FreePreview() {
  ImgFree(source_);
  sourceValid_ = false;
  PreviewFree(box_);
}

void TfrmSet::lstFuncClick() { FunctionSelected(); }
void TfrmSet::scrRedChange() { ChannelScrolled(0); }
void TfrmSet::scrGreenChange() { ChannelScrolled(1); }
void TfrmSet::scrBlueChange() { ChannelScrolled(2); }
void TfrmSet::chkOnClick() { ValueChanged(autoUpdate_); }
void TfrmSet::btnUpdateClick() { ValueChanged(true); }
void TfrmSet::scrFrameChange() { FrameChanged(); }

void TfrmSet::chkAutoUpdateClick() {
  autoUpdate_ = chkAutoUpdate->isChecked();
  btnUpdate->setEnabled(!autoUpdate_);
  if (autoUpdate_) RefreshPreview();
}

void TfrmSet::chkReverseClick() {
  job_.save_backwards = chkReverse->isChecked() ? 1 : 0;
  FrameChanged();
}

void TfrmSet::edWidthChange() {
  // LoadControls sets the width first. Storing at that moment would read height, depth and
  // dithering from controls not yet loaded and write them over the job.
  if (loading_) return;
  StoreControls();
  if (autoUpdate_) FrameChanged();
}

void TfrmSet::cmbFitChange() {
  if (loading_) return;
  job_.fit = cmbFit->currentData().toInt();
  if (autoUpdate_) RefreshPreview();
}

void TfrmSet::btnUndoClick() {
  if (Confirm("Undo all changes and restore previous settings?", true) != 'Y') return;
  // job_ is a reference, so this restores the caller's record itself. LoadControls has to follow,
  // or the next ValueStore would write the sliders' old values back.
  job_ = backup_;
  LoadControls();
}

void TfrmSet::ChannelScrolled(int channel) {
  if (loading_) return;
  SliderScrolled(channel_[channel]);
  FollowLinkedChannels(channel);
  ValueChanged(autoUpdate_);
}

void TfrmSet::edChannelTyped(int channel) {
  if (loading_ || !edChannel[channel]->isVisible()) return;
  loading_ = true;  // the bar follows; its change is this one
  const bool number = SliderTyped(channel_[channel]);
  loading_ = false;
  if (!number) return;
  FollowLinkedChannels(channel);
  ValueChanged(autoUpdate_);
}

// Return in a number box takes the value; it must not reach the dialog,
// whose default button would close it.
bool TfrmSet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return QDialog::eventFilter(watched, event);
  for (int c = 0; c < 3; ++c)
    if (watched == edChannel[c]) {
      MonitoredAbsorb([&] { edChannelTyped(c); });
      return true;
    }
  return QDialog::eventFilter(watched, event);
}

// Linked, the other two channels take the value of the one moved.
void TfrmSet::FollowLinkedChannels(int channel) {
  if (!chkLink->isChecked()) return;
  // Moving the other bars raises their valueChanged, which would come back through
  // ChannelScrolled; the guard stops that, and its previous state is put back afterwards.
  const bool wasLoading = loading_;
  loading_ = true;
  for (int c = 0; c < 3; ++c)
    if (c != channel) SliderSetValue(channel_[c], channel_[channel].value);
  loading_ = wasLoading;
}

void TfrmSet::FunctionSelected() {
  if (loading_) return;
  loading_ = true;
  MonitoredAbsorb([&] {
    // Stores under the old function before current_ changes; the other way round, brightness
    // values would land in the contrast fields.
    ValueStore();
    current_ = lstFunc->currentRow();
    ShowFunction();
  });
  loading_ = false;
}

void TfrmSet::ShowFunction() {
  const bool channels = current_ >= kFnBrightness && current_ <= kFnGamma;
  const bool applied = current_ >= kFnSoften && current_ <= kFnEdgeEnhance;
  for (int c = 0; c < 3; ++c) {
    lblChannel[c]->setVisible(channels);
    scrChannel[c]->setVisible(channels);
    edChannel[c]->setVisible(channels);
  }
  chkLink->setVisible(channels);
  chkOn->setVisible(applied);
  if (channels) {
    const ChannelRange& r = current_ == kFnGamma ? kGammaRange : kToneRange;
    for (int c = 0; c < 3; ++c) {
      ValueSlider& s = channel_[c];
      s.bar = scrChannel[c];
      s.edit = edChannel[c];
      // The three sliders are reused by brightness, contrast and gamma. The new range has to be in
      // place before the value, which SliderSetValue clamps to it: a stored brightness of 150
      // shows as 100, and ValueStore later writes 100 back.
      SliderSetUp(s, r.decimals, r.page, r.step, r.max, r.min);
      SliderSetValue(s, current_ == kFnGamma       ? job_.gamma[c]
                        : current_ == kFnBrightness ? job_.brightness[c]
                                                    : job_.contrast[c]);
    }
  } else if (applied) {
    const int32_t value = current_ == kFnSoften    ? job_.soften
                          : current_ == kFnSharpen ? job_.sharpen
                                                   : job_.edge_enhance;
    chkOn->setChecked(value == 1);
  }
}

void TfrmSet::ValueStore() {
  switch (current_) {
    case kFnBrightness:
    case kFnContrast: {
      int32_t* values = current_ == kFnBrightness ? job_.brightness : job_.contrast;
      for (int c = 0; c < 3; ++c) values[c] = static_cast<int32_t>(std::trunc(channel_[c].value));
      break;
    }
    case kFnGamma:
      for (int c = 0; c < 3; ++c) job_.gamma[c] = channel_[c].value;
      break;
    case kFnSoften: job_.soften = chkOn->isChecked() ? 1 : 0; break;
    case kFnSharpen: job_.sharpen = chkOn->isChecked() ? 1 : 0; break;
    case kFnEdgeEnhance: job_.edge_enhance = chkOn->isChecked() ? 1 : 0; break;
    default: break;
  }
}

// Events waiting in the queue are handled by the first ProcessMessages: they update channel_,
// while their own ValueChanged returns at storing_. ValueStore comes after that and takes the
// latest values, so a burst of scrolling costs one redraw.
void TfrmSet::ValueChanged(bool refresh) {
  if (loading_ || storing_) return;
  storing_ = true;
  MonitoredAbsorb([&] {
    ProcessMessages();
    ValueStore();
    if (refresh) RefreshPreview();
    ProcessMessages();
  });
  storing_ = false;
}

void TfrmSet::FrameChanged() {
  if (loading_) return;
  // Cleared before the reloading_ test, so a frame change arriving during a reload still marks the
  // source stale.
  sourceValid_ = false;
  if (reloading_) return;
  reloading_ = true;
  MonitoredAbsorb([&] {
    ProcessMessages();
    SliderScrolled(frame_);
    // Without frames the file name edit keeps the test card's caption.
    if (frameCount_ >= 1) ShowFrameLabel(FrameNumber());
    if (autoUpdate_) RefreshPreview();
  });
  reloading_ = false;
}

void TfrmSet::RefreshPreview() {
  if (loading_ || refreshing_) return;
  refreshing_ = true;
  MonitoredAbsorb([&] {
    if (frameCount_ < 1) {
      sourceValid_ = true;
    } else {
      BusyCursor(true);
      const int32_t n = FrameNumber();
      ShowFrameLabel(n);
      if (!sourceValid_) {
        LoadSource(n);
        // Set only after the load has returned; a failure leaves the source stale and the next
        // refresh tries again.
        sourceValid_ = true;
      }
    }
    if (!sourceValid_) return;
    Qimg work{}, spare{};
    // Adjusting a copy keeps source_ as loaded. Otherwise each slider move would work on pixels
    // already changed by the one before.
    ImgCopy(source_, work);
    ImgName(work, "RefreshPreview", "work");
    ApplyAdjustments(work, spare, job_);
    PreviewDraw(box_, work, true);
    ImgFree(spare);
    ImgFree(work);
  });
  // Runs after a failure too, so neither the cursor nor the guard stays set.
  BusyCursor(false);
  refreshing_ = false;
}

void TfrmSet::LoadSource(int32_t n) {
  std::string path;
  int32_t id = SplitEntry(Entry(n), path);
  ImgLoad(path, source_, id);
  ImgName(source_, "TfrmSet", "source");
}

int32_t TfrmSet::FrameNumber() const {
  return ClampInt(static_cast<int32_t>(std::trunc(frame_.value)), 1, frameCount_);
}

// Frames are numbered as they will be written.
const std::string& TfrmSet::Entry(int32_t n) const {
  // n counts from 1. Of 10 frames, n = 3 is files[2], or files[7] when saving backwards, and n =
  // 10 is files[9] or files[0].
  return job_.files[static_cast<size_t>(job_.save_backwards == 1 ? frameCount_ - n : n - 1)];
}

void TfrmSet::ShowFrameLabel(int32_t n) {
  std::string path;
  SplitEntry(Entry(n), path);
  edFrameNo->setText(QString("%1 / %2").arg(n).arg(frameCount_));
  edFileName->setText(QString::fromLocal8Bit(path));
}

}  // namespace kiv
