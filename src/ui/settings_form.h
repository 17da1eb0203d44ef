// The output settings form: preview panel with frame scroll bar at the
// left, OK, Cancel and "Revert..." at the right, and the "Preview",
// "Resolution and Frame Order" and "Image Functions" groups. It edits a
// job record; the caller copies the values on to the options.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "pipeline/driver.h"
#include "image/qimg.h"
#include "ui/preview_box.h"
#include "ui/value_slider.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollBar;
class QSpinBox;

namespace kiv {

class TfrmSet : public QDialog {
  Q_OBJECT

 public:
  TfrmSet(QOutFileRec& job, bool sizeEditable, bool autoUpdateInitial);
  // Masks that matched no picture: the form says so above the built-in one.
  void NoteUnmatchedMasks(const std::string& masks);
  ~TfrmSet() override;

  void Initialise();
  void LoadControls();
  void StoreControls();
  // Frees the source image and the preview box.
  void FreePreview();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  // Events.
  void lstFuncClick();
  void scrRedChange();
  void scrGreenChange();
  void scrBlueChange();
  void chkOnClick();
  void btnUpdateClick();
  void chkAutoUpdateClick();
  void scrFrameChange();
  void chkReverseClick();
  void edWidthChange();
  void cmbFitChange();
  void btnUndoClick();
  void edChannelTyped(int channel);
  // Their common steps.
  void ChannelScrolled(int channel);
  void FollowLinkedChannels(int channel);
  void OfferDepths();
  void SetTabOrder();
  void FunctionSelected();
  void ShowFunction();
  void ValueStore();
  void ValueChanged(bool refresh);
  void FrameChanged();
  void RefreshPreview();
  void LoadSource(int32_t n);
  int32_t FrameNumber() const;
  void ShowFrameLabel(int32_t n);
  const std::string& Entry(int32_t n) const;

  QOutFileRec& job_;
  QOutFileRec backup_;
  bool sizeEditable_;
  bool autoUpdateInitial_;
  bool autoUpdate_ = false;
  int32_t frameCount_ = 0;
  int32_t current_ = -1;
  ValueSlider channel_[3];  // red, green, blue
  ValueSlider frame_;
  Qimg source_{};
  bool sourceValid_ = false;
  // Re-entrancy guards: controls being loaded or the function switched;
  // a refresh, a frame reload, a value store running.
  bool loading_ = false;
  bool refreshing_ = false;
  bool reloading_ = false;
  bool storing_ = false;
  std::string unmatchedMasks_;
  PreviewBox box_;

  QFrame* pnlPreview;
  QScrollBar* scrFrame;
  QLineEdit* edFrameNo;
  QLineEdit* edFileName;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnUndo;
  QGroupBox* grpPreview;
  QCheckBox* chkAutoUpdate;
  QPushButton* btnUpdate;
  QGroupBox* grpResolution;
  QSpinBox* edWidth;
  QSpinBox* edHeight;
  QComboBox* cmbFit;  // shown when the host's options hold a fit mode
  QComboBox* cmbBpp;
  QCheckBox* chkDither;
  QCheckBox* chkReverse;
  QGroupBox* grpFunctions;
  QListWidget* lstFunc;
  QLabel* lblChannel[3];
  QScrollBar* scrChannel[3];
  QLineEdit* edChannel[3];
  QCheckBox* chkOn;
  QCheckBox* chkLink;
  QLabel* lblNoMatch;
};

}  // namespace kiv
