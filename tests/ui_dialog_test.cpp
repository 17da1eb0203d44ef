// The settings dialog driven through its widgets on Qt's offscreen
// platform: the built-in picture, the frame scroll bar, the channel
// sliders, storing and switching functions, OK, Cancel and "Revert...",
// failing frames, the application object, and screenshots.
#include <cstring>
#include <functional>

#include "kiv131.h"
#include "runtime/not_set.h"
#include "support/test_support.h"

#if KIV_WITH_DIALOG
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QKeyEvent>
#include <QTimer>

#include "formats/image_load.h"
#include "platform/dialogs.h"
#include "runtime/memory.h"
#include "ui/builtin_picture.h"
#include "ui/output_dialog.h"
#include "ui/preview_draw.h"

namespace kiv {
namespace {

using Body = std::function<void(QDialog&)>;

// Finds a child by object name and widget class together, so a widget of another class counts as
// missing. It throws instead of returning null; Run catches the exception, reports it as a test
// failure and closes the form, so a renamed widget does not leave the modal dialog waiting.
template <class W>
W* Get(QDialog& form, const char* name) {
  W* widget = form.findChild<W*>(name);
  if (!widget) throw std::runtime_error(std::string("no widget ") + name);
  return widget;
}

QString Text(QDialog& form, const char* edit) { return Get<QLineEdit>(form, edit)->text(); }

// The preview image control's bitmap.
QImage Preview(QDialog& form) { return Get<QLabel>(form, "imgPreview")->pixmap().toImage(); }

// Copies the pixels of area, row by row, into a test picture of the same size. QRect's bottom()
// and right() are the last row and column inside it, hence the <= in both loops. The area must lie
// within the image.
test::Rgb ToRgb(const QImage& image, QRect area) {
  test::Rgb out{area.width(), area.height(), {}};
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      QRgb p = image.pixel(x, y);
      out.pixels.insert(out.pixels.end(), {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))});
    }
  return out;
}

test::Rgb Loaded(const std::string& path) {
  Qimg img{};
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function has to return a picture.
  EXPECT_EQ(test::Absorbed([&] { ImgLoad(path, img, kNotSet); }), 0) << path;
  test::Rgb rgb = test::ToRgb(img);
  ImgFree(img);
  return rgb;
}

// Answers the next modal message box with `button`, noting what it asked.
struct Answer {
  QString caption, text;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Call this before the action that opens the box. The box blocks its caller in a nested event
  // loop, and the zero timer fires inside that loop. The lambda keeps a pointer to this object, so
  // the Answer must outlive the box; once the opening call returns, the fields are filled.
  void Next(QMessageBox::StandardButton button) {
    QTimer::singleShot(0, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return ADD_FAILURE() << "no message box";
      caption = box->windowTitle();
      text = box->text();
      defaultButton = box->standardButton(box->defaultButton());
      icon = box->icon();
      // The click comes last because it ends the box; everything the tests compare has been read
      // from it by then.
      box->button(button)->click();
    });
  }
};

// Every test gets a fresh opt with unset settings and works the dialog through Run, which installs
// a hook that is called with the shown form. Whatever a test clicks is then judged by the widgets'
// state inside the body and by the fields of opt after Run returns.
class Dialog : public ::testing::Test {
 protected:
  void SetUp() override { kiv_init_opt(&opt); }
  // The hook and the palette display setting live outside the fixture, so they are put back here
  // even when an ASSERT ends a test early. Otherwise the next test would inherit them.
  void TearDown() override {
    SetDialogShownHook({});
    SetPaletteDisplay(false);
  }

  // Runs the dialog with body working it; a form body leaves open is
  // cancelled.
  int Run(const std::string& masks, int sizeEditable, int autoUpdate, const Body& body,
          const char* outName = nullptr) {
    bool ran = false;
    // The lambda refers to this call's locals, so the hook has to be cleared before Run returns.
    SetDialogShownHook([&](QDialog& form) {
      ran = true;
      // An exception from Get stops here instead of travelling through Qt's event loop, and the
      // form is still closed afterwards.
      try {
        body(form);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      // A body that clicked OK or Cancel has already hidden the form, and its result must stand. A
      // form still open would keep the dialog call from returning.
      if (form.isVisible()) form.reject();
    });
    int result = outName ? kiv_output_dlg_ex(&opt, "Settings", masks.c_str(), outName, sizeEditable, autoUpdate)
                         : kiv_output_dlg(&opt, "Settings", masks.c_str(), sizeEditable, autoUpdate);
    SetDialogShownHook({});
    // Without this check a dialog that did not open would skip every expectation in the body and
    // the test could still pass.
    EXPECT_TRUE(ran) << "the dialog was not shown";
    return result;
  }

  // Gives neighbouring frames different colours, clear of 0 and 255 so that brightness changes
  // show in both directions. The % binds before the +, so blue is 40 + (9 * i % 200). Frame 1 is
  // (70, 170, 49) and frame 3 is (170, 110, 67).
  static QRgb Colour(int i) { return qRgb(20 + 50 * (i % 4), 200 - 30 * (i % 6), 40 + 9 * i % 200); }

  // count one-colour pictures f001.ppm ... in a folder of their own;
  // returns the mask.
  std::string Frames(int count, int width = 8, int height = 6) {
    // The folder name holds the count and the width but not the height: Frames(1, 8, 6) writes to
    // 1_8 and Frames(1, 5, 9) to 1_5. Two sets in one test need a different count or width, or the
    // second overwrites files of the first.
    std::string sub = dir + "/" + std::to_string(count) + "_" + std::to_string(width);
    test::Run("mkdir -p " + test::Quote(sub));
    for (int i = 1; i <= count; ++i) {
      test::Rgb rgb{width, height, {}};
      for (int p = 0; p < width * height; ++p)
        rgb.pixels.insert(rgb.pixels.end(), {uint8_t(qRed(Colour(i))), uint8_t(qGreen(Colour(i))),
                                             uint8_t(qBlue(Colour(i)))});
      char name[32];
      // Three digits make the names sort in frame order, f002 before f010, up to 999 frames.
      std::snprintf(name, sizeof name, "/f%03d.ppm", i);
      test::WritePpm(sub + name, rgb);
    }
    return sub + "/*.ppm";
  }
  std::string FramePath(const std::string& mask, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.ppm", i);
    return mask.substr(0, mask.size() - 5) + name;
  }

  kiv_opt opt;
  std::string dir = test::TempDir();
};

TEST_F(Dialog, NoFramesShowsTheBuiltInPicture) {
  Qimg card{};
  ASSERT_EQ(test::Absorbed([&] { ImgFromFn(BuiltinPicture(), card); }), 0);
  test::Rgb expected = test::ToRgb(card);
  ImgFree(card);
  for (bool paletteDisplay : {false, true}) {
    SCOPED_TRACE(paletteDisplay ? "palette display" : "true-colour display");
    SetPaletteDisplay(paletteDisplay);
    // OK in the first round stores 200, 150 and 24 in opt. Starting the second round from unset
    // values makes the dialog work them out again.
    kiv_init_opt(&opt);
    int result = Run(dir + "/*.none", 1, 1, [&](QDialog& form) {
      QScrollBar* frame = Get<QScrollBar>(form, "scrFrame");
      EXPECT_FALSE(frame->isEnabled());
      EXPECT_EQ(frame->maximum(), 0);
      EXPECT_EQ(Get<QSpinBox>(form, "edWidth")->value(), 200);
      EXPECT_EQ(Get<QSpinBox>(form, "edHeight")->value(), 150);
      EXPECT_EQ(Text(form, "edFileName"), kBuiltinPictureCaption);
      EXPECT_EQ(Text(form, "edFrameNo"), "");
      // The preview box is 320 x 240 with its corner at (1, 1). A 200 x 150 picture is centred in
      // it: 1 + (320 - 200) / 2 = 61 and 1 + (240 - 150) / 2 = 46.
      EXPECT_EQ(Get<QLabel>(form, "imgPreview")->geometry(), QRect(61, 46, 200, 150));
      EXPECT_TRUE(test::SamePixels(expected, ToRgb(Preview(form), QRect(0, 0, 200, 150))));
      Get<QPushButton>(form, "btnOK")->click();
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(opt.width, 200);
    EXPECT_EQ(opt.height, 150);
    EXPECT_EQ(opt.bpp, 24);
  }
}

// Scroll positions count from 0 while the label and the file names count from 1, so 40 frames give
// positions 0 to 39. The page is 5 % of the frames: 2 for 40 and 5 for 100.
TEST_F(Dialog, FrameScrollBarFollowsTheFrameCount) {
  struct Case {
    int frames, maximum, largeChange;
  } cases[] = {{40, 39, 2}, {100, 99, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    std::string mask = Frames(c.frames, 4, 4);
    Run(mask, 1, 1, [&](QDialog& form) {
      QScrollBar* frame = Get<QScrollBar>(form, "scrFrame");
      EXPECT_TRUE(frame->isEnabled());
      EXPECT_EQ(frame->minimum(), 0);
      EXPECT_EQ(frame->maximum(), c.maximum);
      EXPECT_EQ(frame->pageStep(), c.largeChange);
      EXPECT_EQ(Text(form, "edFrameNo"), QString("1 / %1").arg(c.frames));
      EXPECT_EQ(Text(form, "edFileName").toStdString(), FramePath(mask, 1));
      frame->setValue(c.maximum);
      EXPECT_EQ(Text(form, "edFrameNo"), QString("%1 / %1").arg(c.frames));
      EXPECT_EQ(Text(form, "edFileName").toStdString(), FramePath(mask, c.frames));
      EXPECT_EQ(Preview(form).pixel(0, 0), Colour(c.frames));
    });
  }
}

TEST_F(Dialog, ChannelEditsShowEveryPositionsValue) {
  Run(Frames(1), 1, 0, [&](QDialog& form) {
    QScrollBar* red = Get<QScrollBar>(form, "scrRed");
    Get<QListWidget>(form, "lstFunc")->setCurrentRow(2);  // "Gamma Correction"
    EXPECT_EQ(red->maximum(), 498);
    EXPECT_EQ(red->pageStep(), 10);
    EXPECT_EQ(Text(form, "edRed"), "1.00");
    // Gamma runs in hundredths from 0.01 at position 0 to 4.99 at position 498. Every position is
    // tried because a value held as a binary fraction can lose a hundredth when truncated: 0.29 *
    // 100 comes out just below 29.
    for (int p = 0; p <= 498; ++p) {
      red->setValue(p);
      // A failed ASSERT leaves just this lambda. Run then closes the form, and the checks after
      // Run are still carried out.
      ASSERT_EQ(Text(form, "edRed"), QString::asprintf("%d.%02d", (p + 1) / 100, (p + 1) % 100))
          << "position " << p;
    }
    Get<QListWidget>(form, "lstFunc")->setCurrentRow(0);  // "Brightness"
    EXPECT_EQ(red->maximum(), 200);
    EXPECT_EQ(red->pageStep(), 10);
    EXPECT_EQ(Text(form, "edRed"), "0");
    // Brightness is the position less 100, so the 201 positions cover -100 to 100.
    for (int p = 0; p <= 200; ++p) {
      red->setValue(p);
      ASSERT_EQ(Text(form, "edRed"), QString::number(p - 100)) << "position " << p;
    }
    Get<QPushButton>(form, "btnOK")->click();
  });
  // The gamma left at its end, the brightness at 100.
  EXPECT_DOUBLE_EQ(opt.gamma[0], 4.99);
  EXPECT_EQ(opt.brightness[0], 100);
}

// The functions share one set of sliders, so a value has to be stored before the selection moves
// on. Red is set to 50 under "Brightness", the selection goes through two functions with an
// "Applied" box, and 50 must be there again on return and in opt after OK.
TEST_F(Dialog, SwitchingToSoftenStoresTheBrightnessFirst) {
  // Soften starts on and sharpen off, so the box has to change its state when the selection moves
  // between them.
  kiv_soften(&opt, 1);
  int result = Run(Frames(1), 1, 0, [&](QDialog& form) {
    QListWidget* functions = Get<QListWidget>(form, "lstFunc");
    QCheckBox* applied = Get<QCheckBox>(form, "chkOn");
    EXPECT_FALSE(applied->isVisible());
    Get<QScrollBar>(form, "scrRed")->setValue(150);
    EXPECT_EQ(Text(form, "edRed"), "50");
    functions->setCurrentRow(3);  // "Soften"
    EXPECT_TRUE(applied->isVisible());
    EXPECT_TRUE(applied->isChecked());
    EXPECT_FALSE(Get<QScrollBar>(form, "scrRed")->isVisible());
    functions->setCurrentRow(4);  // "Sharpen": off
    EXPECT_FALSE(applied->isChecked());
    functions->setCurrentRow(0);
    EXPECT_EQ(Text(form, "edRed"), "50");
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(opt.brightness[0], 50);
  EXPECT_EQ(opt.brightness[1], 0);
  EXPECT_EQ(opt.soften, 1);
  EXPECT_EQ(opt.sharpen, 0);
}

// "Update now" applies the pending settings to the preview but must not write them to the caller's
// opt, which is left for OK to do.
TEST_F(Dialog, CancelAfterUpdateNowChangesNothing) {
  kiv_opt before = opt;
  int result = Run(Frames(2), 1, 0, [&](QDialog& form) {
    QPushButton* update = Get<QPushButton>(form, "btnUpdate");
    EXPECT_TRUE(update->isEnabled());
    QRgb shown = Preview(form).pixel(0, 0);
    EXPECT_EQ(shown, Colour(1));
    Get<QScrollBar>(form, "scrRed")->setValue(200);
    Get<QCheckBox>(form, "chkDither")->click();
    Get<QSpinBox>(form, "edWidth")->setValue(16);
    // Brightness, dithering and width have all changed by now, yet with automatic update off the
    // old pixel stays until the button is clicked.
    EXPECT_EQ(Preview(form).pixel(0, 0), shown);  // no automatic update
    update->click();
    EXPECT_GT(qRed(Preview(form).pixel(0, 0)), qRed(shown));
    Get<QPushButton>(form, "btnCancel")->click();
  });
  EXPECT_EQ(result, 0);
  // The whole struct is compared, so even an unset field replaced by its resolved value would fail
  // the test.
  EXPECT_EQ(std::memcmp(&opt, &before, sizeof opt), 0);
}

TEST_F(Dialog, AutoUpdateRefreshesOnEveryChange) {
  Run(Frames(1), 1, 0, [&](QDialog& form) {
    // The dialog opens with automatic update off, so this click turns it on. The update button is
    // then disabled, and the checks below read the preview without clicking it.
    Get<QCheckBox>(form, "chkAutoUpdate")->click();
    EXPECT_FALSE(Get<QPushButton>(form, "btnUpdate")->isEnabled());
    QRgb shown = Preview(form).pixel(0, 0);
    Get<QScrollBar>(form, "scrGreen")->setValue(20);  // -80
    // The green of frame 1 is 170, which leaves room to fall when the brightness drops by 80.
    EXPECT_LT(qGreen(Preview(form).pixel(0, 0)), qGreen(shown));
    Get<QSpinBox>(form, "edWidth")->setValue(100);
    EXPECT_EQ(Preview(form).width(), 100);
  });
}

TEST_F(Dialog, SizeControlsOnlyWhenEditable) {
  // The two inputs are 8 x 6 and 5 x 9. The expected 8 x 9 matches neither of them: the largest
  // width and the largest height are taken separately.
  std::string masks = Frames(1, 8, 6) + ";" + Frames(1, 5, 9);
  // Not editable: disabled, and OK hands back the largest input and 24.
  int result = Run(masks, 0, 1, [&](QDialog& form) {
    EXPECT_FALSE(Get<QSpinBox>(form, "edWidth")->isEnabled());
    EXPECT_FALSE(Get<QSpinBox>(form, "edHeight")->isEnabled());
    EXPECT_FALSE(Get<QComboBox>(form, "cmbBpp")->isEnabled());
    EXPECT_EQ(Get<QComboBox>(form, "cmbBpp")->currentText(), "24-bit");
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(opt.width, 8);
  EXPECT_EQ(opt.height, 9);
  EXPECT_EQ(opt.bpp, 24);

  kiv_init_opt(&opt);
  Run(masks, 1, 1, [&](QDialog& form) {
    Get<QSpinBox>(form, "edWidth")->setValue(16);
    // Far taller than the 240 lines of the preview box; OK still has to return the number as
    // entered, not the fitted size.
    Get<QSpinBox>(form, "edHeight")->setValue(4000);
    Get<QComboBox>(form, "cmbBpp")->setCurrentIndex(0);
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(opt.width, 16);
  EXPECT_EQ(opt.height, 4000);
  EXPECT_EQ(opt.bpp, 8);
}

// Both rounds make the same two changes and differ in the answer given. After No the changes
// remain and OK stores them; after Yes the widgets show the opening values and OK stores those.
TEST_F(Dialog, RevertAsksAndRestoresOnlyOnYes) {
  Answer answer;
  int result = Run(Frames(1), 1, 1, [&](QDialog& form) {
    QCheckBox* dither = Get<QCheckBox>(form, "chkDither");
    dither->click();
    Get<QScrollBar>(form, "scrRed")->setValue(150);
    // The answer is queued before the click because btnUndo's click does not return until the box
    // has closed. The text and caption can therefore be checked on the following lines.
    answer.Next(QMessageBox::No);
    Get<QPushButton>(form, "btnUndo")->click();
    EXPECT_EQ(answer.text, "Undo all changes and restore previous settings?");
    EXPECT_EQ(answer.caption.toStdString(), ApplicationTitle() + ": Confirmation");
    // Yes is the default while this round answers No, so keeping the changes cannot be the effect
    // of the default button.
    EXPECT_EQ(answer.defaultButton, QMessageBox::Yes);
    EXPECT_TRUE(dither->isChecked());
    EXPECT_EQ(Text(form, "edRed"), "50");
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(opt.dither, 1);
  EXPECT_EQ(opt.brightness[0], 50);

  kiv_init_opt(&opt);
  Run(Frames(1), 1, 1, [&](QDialog& form) {
    Get<QCheckBox>(form, "chkDither")->click();
    Get<QScrollBar>(form, "scrRed")->setValue(150);
    answer.Next(QMessageBox::Yes);
    Get<QPushButton>(form, "btnUndo")->click();
    EXPECT_FALSE(Get<QCheckBox>(form, "chkDither")->isChecked());
    EXPECT_EQ(Text(form, "edRed"), "0");
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(opt.dither, 0);
  EXPECT_EQ(opt.brightness[0], 0);
}

// Does nothing; its address is what matters, as a handler value that must come through the dialog
// unchanged.
void KIV_CALL NoProgress(int, int, int) {}

// Fills fields the dialog has no widgets for, changes a few it does have, and checks after OK that
// each group was treated as it should be. A new field in kiv_opt needs an expectation in one of
// the two groups below.
TEST_F(Dialog, OkCopiesExactlyTheSettingsFields) {
  kiv_avi_codec(&opt, 0x64697678);
  kiv_avi_quality(&opt, 77);
  kiv_avi_datarate(&opt, 123);
  kiv_avi_key_frame_rate(&opt, 9);
  kiv_hav_codec(&opt, 0);
  kiv_mpg_datarate(&opt, 700);
  kiv_set_progress_handler(&opt, NoProgress);
  kiv_contrast(&opt, 5, 6, 7);
  // Copied after the setters, so the comparisons at the end are against the values set here and
  // not against the initial ones.
  kiv_opt before = opt;
  int result = Run(Frames(3, 6, 5), 1, 0, [&](QDialog& form) {
    QListWidget* functions = Get<QListWidget>(form, "lstFunc");
    functions->setCurrentRow(1);  // "Contrast"
    EXPECT_EQ(Text(form, "edBlue"), "7");
    // Position 0 is -100. Red and blue keep the 5 and 7 set through kiv_contrast, which shows that
    // one slider leaves the other channels alone.
    Get<QScrollBar>(form, "scrGreen")->setValue(0);
    functions->setCurrentRow(5);  // "Edge Enhance"
    Get<QCheckBox>(form, "chkOn")->click();
    Get<QCheckBox>(form, "chkReverse")->click();
    Get<QPushButton>(form, "btnOK")->click();
  });
  ASSERT_EQ(result, 1);
  // The listed fields take the job's values, unset ones resolved...
  EXPECT_EQ(opt.width, 6);
  EXPECT_EQ(opt.height, 5);
  EXPECT_EQ(opt.bpp, 24);
  EXPECT_EQ(opt.dither, 0);
  // Gamma and brightness were not set before the dialog, so OK is expected to store their neutral
  // values.
  for (int c = 0; c < 3; ++c) {
    EXPECT_DOUBLE_EQ(opt.gamma[c], 1.0);
    EXPECT_EQ(opt.brightness[c], 0);
  }
  EXPECT_EQ(opt.contrast[0], 5);
  EXPECT_EQ(opt.contrast[1], -100);
  EXPECT_EQ(opt.contrast[2], 7);
  EXPECT_EQ(opt.soften, 0);
  EXPECT_EQ(opt.sharpen, 0);
  EXPECT_EQ(opt.edge_enhance, 1);
  EXPECT_EQ(opt.save_backwards, 1);
  // ...and every other field stays as it was.
  EXPECT_EQ(opt.avi_codec, before.avi_codec);
  EXPECT_EQ(opt.avi_quality, before.avi_quality);
  EXPECT_EQ(opt.avi_datarate, before.avi_datarate);
  EXPECT_EQ(opt.avi_key_frame_rate, before.avi_key_frame_rate);
  EXPECT_EQ(opt.hav_codec, before.hav_codec);
  EXPECT_EQ(opt.mpg_datarate, before.mpg_datarate);
  EXPECT_EQ(opt.progress_handler, before.progress_handler);
}

// Reversing changes which file a position stands for, not the numbering. Of three frames, position
// 0 shows f003 as "1 / 3" and position 2 shows f001.
TEST_F(Dialog, SaveBackwardsNumbersFramesAsWritten) {
  std::string mask = Frames(3);
  Run(mask, 1, 1, [&](QDialog& form) {
    Get<QCheckBox>(form, "chkReverse")->click();
    EXPECT_EQ(Text(form, "edFrameNo"), "1 / 3");
    EXPECT_EQ(Text(form, "edFileName").toStdString(), FramePath(mask, 3));
    EXPECT_EQ(Preview(form).pixel(0, 0), Colour(3));
    Get<QScrollBar>(form, "scrFrame")->setValue(2);
    EXPECT_EQ(Preview(form).pixel(0, 0), Colour(1));
  });
}

TEST_F(Dialog, FrameThatFailsToLoadKeepsThePreview) {
  std::string mask = Frames(3);
  // Taken before the dialog opens, so the final check covers the two failed loads as well as the
  // dialog's own pictures.
  int mark = MemCount();
  int result = Run(mask, 1, 1, [&](QDialog& form) {
    QScrollBar* frame = Get<QScrollBar>(form, "scrFrame");
    // The file is cut short while the dialog is open, after the frame list was built with it. Its
    // header still promises 8 x 6 pixels, so the load fails on the missing data.
    test::WriteFile(FramePath(mask, 2), std::string("P6\n8 6\n255\n"));  // no pixels
    frame->setValue(1);
    EXPECT_EQ(Text(form, "edFileName").toStdString(), FramePath(mask, 2));
    EXPECT_EQ(Preview(form).pixel(0, 0), Colour(1));
    frame->setValue(2);
    EXPECT_EQ(Preview(form).pixel(0, 0), Colour(3));
    frame->setValue(1);  // fails again
    // The picture that stays is the last one loaded, now frame 3, and not the one shown at the
    // first failure.
    EXPECT_EQ(Preview(form).pixel(0, 0), Colour(3));
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(MemCount(), mark);
}

TEST_F(Dialog, LargeFramesAreFittedIntoThePreview) {
  struct Case {
    int width, height;
    QRect placed;
  } cases[] = {{640, 480, {1, 1, 320, 240}},
               {400, 100, {1, 81, 320, 80}},
               {100, 400, {131, 1, 60, 240}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    Run(Frames(1, c.width, c.height), 1, 1, [&](QDialog& form) {
      EXPECT_EQ(Get<QLabel>(form, "imgPreview")->geometry(), c.placed);
      QImage shown = Preview(form);
      // The far corner must have the frame's colour too, so a picture scaled short of its
      // rectangle is noticed.
      EXPECT_EQ(shown.pixel(shown.width() - 1, shown.height() - 1), Colour(1));
    });
  }
}

TEST_F(Dialog, ScreenshotsShowThePreviewAtItsPlace) {
  std::string samples = test::SourcePath("samples/frames") + "/*.bmp";
  test::Rgb frame01 = Loaded(test::SourcePath("samples/frames/frame01.bmp"));
  Qimg card{};
  ASSERT_EQ(test::Absorbed([&] { ImgFromFn(BuiltinPicture(), card); }), 0);
  test::Rgb testCard = test::ToRgb(card);
  ImgFree(card);
  struct Case {
    std::string masks, file;
    // A reference, so the pictures named in the table have to outlive it; both are locals declared
    // above.
    const test::Rgb& expected;
    QPoint at;  // the panel at (8, 8), the picture centred in its 320 x 240 box
  } cases[] = {{samples, "dialog-frames.png", frame01, {8 + 81, 8 + 61}},
               {dir + "/*.none", "dialog-testcard.png", testCard, {8 + 61, 8 + 46}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Run(c.masks, 1, 1, [&](QDialog& form) {
      if (c.masks == samples) EXPECT_EQ(Text(form, "edFrameNo"), "1 / 36");
      QImage shot = form.grab().toImage();
      ASSERT_TRUE(shot.save(QString::fromStdString(dir + "/" + c.file)));
      EXPECT_EQ(shot.size(), QSize(592, 405));
      // The panel's (8, 8) is added to the picture's place within the panel, because the shot
      // covers the whole form. The test card thus starts at (69, 54).
      test::Rgb shown = ToRgb(shot, QRect(c.at, QSize(c.expected.width, c.expected.height)));
      EXPECT_TRUE(test::SamePixels(c.expected, shown));
      // Around it the panel's own face.
      EXPECT_NE(shot.pixel(c.at - QPoint(1, 1)), shot.pixel(c.at));
    });
  }
}

// Sends press and release straight to the widget. sendEvent returns after the widget has handled
// the event, so callers can check the result at once.
void Key(QWidget* widget, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &release);
}

// Types into an edit as a person would: all selected, the text, Return.
void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  // Clears the old text explicitly. For an empty text the loop sends nothing, and without this key
  // the previous value would still be there when Return is pressed.
  Key(edit, Qt::Key_Delete);
  // The edit inserts the text carried by the event, so the key code need not match the character.
  for (QChar c : text) Key(edit, Qt::Key_unknown, QString(c));
  Key(edit, Qt::Key_Return);
}

// The offscreen platform activates no window by itself; keys need one.
void Activate(QDialog& form) {
  QApplication::setActiveWindow(&form);
  QApplication::processEvents();
}

// The object names Tab visits from the widget that has the focus, until
// it comes round again.
std::vector<std::string> TabRound(QDialog& form) {
  std::vector<std::string> visited;
  QWidget* first = QApplication::focusWidget();
  // No widget has the focus, so there is nowhere to send Tab, and the empty list makes the
  // caller's comparison fail.
  if (!first) return visited;
  // The limit ends the walk if Tab gets caught in a circle that leaves out the starting widget.
  // The starting widget itself is not listed.
  for (int i = 0; i < 40; ++i) {
    Key(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (!now || now == first) break;
    visited.push_back(now->objectName().toStdString());
  }
  (void)form;
  return visited;
}

TEST_F(Dialog, TabReachesTheSlidersAndTheFrameScrollBar) {
  Run(Frames(3), 1, 0, [&](QDialog& form) {
    Activate(form);
    Get<QPushButton>(form, "btnOK")->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Get<QPushButton>(form, "btnOK"));
    std::vector<std::string> round = TabRound(form);
    // The form's reading order; the hidden "Applied" box is passed over.
    const std::vector<std::string> expected = {
        "btnCancel", "btnUndo", "chkAutoUpdate", "btnUpdate", "lstFunc", "chkLink", "scrRed", "edRed",
        "scrGreen", "edGreen", "scrBlue", "edBlue", "edWidth", "edHeight", "cmbBpp", "chkDither",
        "chkReverse", "scrFrame"};
    std::vector<std::string> shown;
    // find returns 0 when the name begins with "qt_", so those inner widgets are dropped and the
    // named controls keep their order.
    for (const std::string& name : round)
      if (name.find("qt_") != 0) shown.push_back(name);  // a spin box's inner edit
    EXPECT_EQ(shown, expected);
  });
}

TEST_F(Dialog, ArrowAndPageKeysMoveTheSliders) {
  const std::string mask = Frames(30);
  int result = Run(mask, 1, 1, [&](QDialog& form) {
    Activate(form);
    QScrollBar* red = Get<QScrollBar>(form, "scrRed");
    red->setFocus();
    ASSERT_TRUE(red->hasFocus());
    struct Step {
      int key;
      const char* shows;  // brightness after the key
    } steps[] = {{Qt::Key_Right, "1"},   {Qt::Key_Right, "2"},     {Qt::Key_Left, "1"},
                 {Qt::Key_PageUp, "11"}, {Qt::Key_PageDown, "1"},  {Qt::Key_PageDown, "-9"},
                 {Qt::Key_Down, "-10"},  {Qt::Key_End, "100"},     {Qt::Key_Home, "-100"},
                 {Qt::Key_Up, "-99"}};
    // The steps build on each other from 0: 1, 2, 1, then a page up to 11, back to 1 and on to -9,
    // -10, 100, -100 and finally -99. That last value is the one OK stores, so a new step at the
    // end changes the check below.
    for (const Step& s : steps) {
      Key(red, s.key);
      EXPECT_EQ(Text(form, "edRed").toStdString(), s.shows) << s.key;
    }
    QScrollBar* frame = Get<QScrollBar>(form, "scrFrame");
    frame->setFocus();
    Key(frame, Qt::Key_Right);
    EXPECT_EQ(Text(form, "edFrameNo"), "2 / 30");
    // 5 % of 30 frames would be 1.5, so the minimum of 2 applies and frame 2 is followed by frame
    // 4.
    Key(frame, Qt::Key_PageUp);  // a page is 5 % of the frames, 2 at least
    EXPECT_EQ(Text(form, "edFrameNo"), "4 / 30");
    Key(frame, Qt::Key_End);
    EXPECT_EQ(Text(form, "edFrameNo"), "30 / 30");
    EXPECT_EQ(Text(form, "edFileName").toStdString(), FramePath(mask, 30));
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(opt.brightness[0], -99);
}

// Typed text is trimmed, cut to the step of the function and limited to its range, and text that
// is no number leaves the old value. The slider follows at value + 100.
TEST_F(Dialog, NumberBoxesTakeTypedValues) {
  int result = Run(Frames(1), 1, 0, [&](QDialog& form) {
    Activate(form);
    QLineEdit* red = Get<QLineEdit>(form, "edRed");
    EXPECT_FALSE(red->isReadOnly());
    EXPECT_TRUE(red->focusPolicy() & Qt::TabFocus);
    struct Typed {
      const char* text;
      const char* shows;
      int position;
    } brightness[] = {{"42", "42", 142}, {" -7 ", "-7", 93}, {"500", "100", 200},
                      {"abc", "100", 200}, {"", "100", 200}, {"-30.9", "-30", 70}};
    // The rows depend on their order: "500" is limited to 100, and "abc" and the empty text then
    // have to leave that 100 standing. "-30.9" loses its fraction towards zero and becomes -30,
    // position 70.
    for (const Typed& t : brightness) {
      Type(red, t.text);
      EXPECT_EQ(red->text().toStdString(), t.shows) << t.text;
      // Return in an edit could also press a dialog's default button. ASSERT ends the body here,
      // since the remaining rows need an open form.
      ASSERT_TRUE(form.isVisible()) << "Return closed the dialog";
      EXPECT_EQ(Get<QScrollBar>(form, "scrRed")->value(), t.position) << t.text;
    }
    Get<QListWidget>(form, "lstFunc")->setCurrentRow(2);  // "Gamma Correction"
    QLineEdit* blue = Get<QLineEdit>(form, "edBlue");
    Type(blue, "2.345");
    // Gamma keeps two decimals and drops the rest, so 2.345 gives 2.34.
    EXPECT_EQ(blue->text(), "2.34");
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(opt.brightness[0], -30);
  EXPECT_EQ(opt.brightness[1], 0);
  EXPECT_NEAR(opt.gamma[2], 2.34, 1e-9);
  EXPECT_DOUBLE_EQ(opt.gamma[0], 1.0);
}

TEST_F(Dialog, LinkedChannelsMoveTogether) {
  int result = Run(Frames(1), 1, 1, [&](QDialog& form) {
    Activate(form);
    QCheckBox* link = Get<QCheckBox>(form, "chkLink");
    EXPECT_TRUE(link->isVisible());
    EXPECT_FALSE(link->isChecked());
    Get<QScrollBar>(form, "scrRed")->setValue(120);  // unlinked: red alone
    EXPECT_EQ(Text(form, "edGreen"), "0");
    link->setChecked(true);
    // Red stands at 20 from the unlinked move. Moving green to 50 takes red and blue to the same
    // value instead of keeping the distance between them.
    Get<QScrollBar>(form, "scrGreen")->setValue(150);
    for (const char* edit : {"edRed", "edGreen", "edBlue"}) EXPECT_EQ(Text(form, edit), "50") << edit;
    for (const char* bar : {"scrRed", "scrBlue"}) EXPECT_EQ(Get<QScrollBar>(form, bar)->value(), 150);
    QLineEdit* blue = Get<QLineEdit>(form, "edBlue");
    Type(blue, "-25");
    for (const char* edit : {"edRed", "edGreen", "edBlue"}) EXPECT_EQ(Text(form, edit), "-25") << edit;
    Get<QListWidget>(form, "lstFunc")->setCurrentRow(3);  // "Soften": no channels
    EXPECT_FALSE(link->isVisible());
    Get<QListWidget>(form, "lstFunc")->setCurrentRow(1);  // "Contrast"
    // The link was set under "Brightness" and its box was hidden under "Soften", yet it still
    // holds here: moving red alone gives 10 in all three contrast fields.
    Get<QScrollBar>(form, "scrRed")->setValue(110);
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(result, 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(opt.brightness[c], -25) << c;
    EXPECT_EQ(opt.contrast[c], 10) << c;
  }
}

// A mask without matches is quoted in the note, while an empty mask, which asks for nothing,
// leaves the note hidden. Both fall back to the built-in picture.
TEST_F(Dialog, MasksThatMatchNothingAreNamed) {
  struct Case {
    std::string masks;
    bool says;
  } cases[] = {{dir + "/*.none", true}, {"", false}};
  for (const Case& c : cases) {
    Run(c.masks, 1, 1, [&](QDialog& form) {
      QLabel* note = Get<QLabel>(form, "lblNoMatch");
      EXPECT_EQ(note->isVisible(), c.says) << c.masks;
      if (c.says) EXPECT_TRUE(note->text().contains(QString::fromStdString(c.masks))) << note->text().toStdString();
      EXPECT_EQ(Text(form, "edFileName"), kBuiltinPictureCaption);
    });
  }
}

// The extension of the output name decides which depths the box lists; an unknown one lists all
// three. The 24 asked for is kept where it is offered and becomes 8 where 8-bit is the sole entry.
TEST_F(Dialog, OffersOnlyTheDepthsTheOutputStores) {
  struct Case {
    const char* out;
    QStringList offered;
    int bppAfterOk;  // from 24 asked
  } cases[] = {
      {"m.flc", {"8-bit"}, 8},
      {"m.fli", {"8-bit"}, 8},
      {"m.mpg", {"24-bit"}, 24},
      {"m.hav", {"8-bit", "16-bit", "24-bit"}, 24},
      {"m.avi", {"8-bit", "24-bit"}, 24},
      {"m.unknown", {"8-bit", "16-bit", "24-bit"}, 24},
  };
  const std::string masks = Frames(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // OK writes the depth back, so after "m.flc" opt holds 8. Each case therefore starts again
    // from 24.
    kiv_init_opt(&opt);
    kiv_bpp(&opt, 24);
    Run(masks, 1, 1, [&](QDialog& form) {
      QComboBox* depth = Get<QComboBox>(form, "cmbBpp");
      QStringList items;
      for (int i = 0; i < depth->count(); ++i) items << depth->itemText(i);
      EXPECT_EQ(items, c.offered);
      Get<QPushButton>(form, "btnOK")->click();
    }, c.out);
    EXPECT_EQ(opt.bpp, c.bppAfterOk);
  }
}

TEST_F(Dialog, ScreenshotWithTheFocusOnASlider) {
  std::string samples = test::SourcePath("samples/frames") + "/*.bmp";
  Run(samples, 1, 1, [&](QDialog& form) {
    Activate(form);
    Get<QListWidget>(form, "lstFunc")->setCurrentRow(0);
    Get<QCheckBox>(form, "chkLink")->setChecked(true);
    QScrollBar* green = Get<QScrollBar>(form, "scrGreen");
    green->setFocus();
    Key(green, Qt::Key_PageUp);
    Key(green, Qt::Key_PageUp);
    ASSERT_TRUE(green->hasFocus());
    QImage shot = form.grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(dir + "/dialog-focus.png")));
    // The focus frame: the highlight colour on the bar's edge, not elsewhere.
    const QPoint bar = green->mapTo(&form, QPoint(0, 0));
    const QColor highlight = green->palette().color(QPalette::Highlight);
    // Samples one pixel in from the bar's left edge, halfway down. The same spot on the red bar is
    // read below, so a highlight painted on every bar would fail.
    EXPECT_EQ(QColor(shot.pixel(bar + QPoint(1, green->height() / 2))), highlight);
    QScrollBar* red = Get<QScrollBar>(form, "scrRed");
    const QPoint other = red->mapTo(&form, QPoint(0, 0));
    EXPECT_NE(QColor(shot.pixel(other + QPoint(1, red->height() / 2))), highlight);
    EXPECT_EQ(Text(form, "edRed"), "20");  // linked: two pages of 10
  });
}

// With the extended options the preview letterboxes, crops or stretches
// as the conversion will, and OK stores the mode shown; without them the
// dialog offers no mode and stretches as before.
TEST_F(Dialog, PreviewFollowsTheFitMode) {
  // The padding colour equals the 0x336699 passed to kiv_pad_color, red in the highest byte. It
  // differs from both frame colours, so one pixel tells margin from picture.
  const QRgb tall = qRgb(200, 40, 40), wide = qRgb(40, 40, 200), pad = qRgb(0x33, 0x66, 0x99);
  auto solid = [](int width, int height, QRgb colour) {
    test::Rgb rgb{width, height, {}};
    for (int i = 0; i < width * height; ++i)
      rgb.pixels.insert(rgb.pixels.end(),
                        {uint8_t(qRed(colour)), uint8_t(qGreen(colour)), uint8_t(qBlue(colour))});
    return rgb;
  };
  // 40 x 80 and 80 x 40 together give an 80 x 80 output, in which neither frame fits without
  // margins, cropping or stretching.
  test::WritePpm(dir + "/f1.ppm", solid(40, 80, tall));
  test::WritePpm(dir + "/f2.ppm", solid(80, 40, wide));
  const std::string masks = dir + "/f*.ppm";
  // Does the work of Run for kiv_output_dlg_opt, the call that takes the extended options. As in
  // Run, a form still open is rejected so that the call can return.
  auto runWith = [&](kiv_options* ext, const Body& body) {
    SetDialogShownHook([&](QDialog& form) {
      body(form);
      if (form.isVisible()) form.reject();
    });
    int result = kiv_output_dlg_opt(&opt, ext, "Settings", masks.c_str(), "m.avi", 1, 1);
    SetDialogShownHook({});
    return result;
  };
  kiv_options ext;
  kiv_init_options(&ext);
  kiv_fit(&ext, KIV_FIT_AUTO);  // the frames differ in shape: letterbox
  kiv_pad_color(&ext, 0x336699);
  int result = runWith(&ext, [&](QDialog& form) {
    QComboBox* fit = Get<QComboBox>(form, "cmbFit");
    EXPECT_TRUE(fit->isVisible());
    EXPECT_EQ(fit->currentText(), "Fit");
    // 80 x 80 needs no scaling, so it is just centred: 1 + 240 / 2 = 121 and 1 + 160 / 2 = 81.
    EXPECT_EQ(Get<QLabel>(form, "imgPreview")->geometry(), QRect(121, 81, 80, 80));
    // The 40 x 80 frame centred in the 80 x 80 frame, margins at the sides.
    EXPECT_EQ(Preview(form).pixel(5, 40), pad);
    EXPECT_EQ(Preview(form).pixel(40, 40), tall);
    ASSERT_TRUE(form.grab().save(QString::fromStdString(dir + "/dialog-letterbox.png")));
    fit->setCurrentIndex(fit->findText("Crop"));
    // Cropping scales the 40 x 80 frame to 80 x 160 and cuts it to the middle 80 lines, so column
    // 5, a margin until now, holds picture.
    EXPECT_EQ(Preview(form).pixel(5, 40), tall);
    Get<QScrollBar>(form, "scrFrame")->setValue(1);
    EXPECT_EQ(Preview(form).pixel(40, 5), wide);
    Get<QPushButton>(form, "btnOK")->click();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ext.fit, KIV_FIT_CROP);
  EXPECT_EQ(opt.width, 80);
  EXPECT_EQ(opt.height, 80);

  kiv_init_opt(&opt);
  result = Run(masks, 1, 1, [&](QDialog& form) {
    EXPECT_FALSE(Get<QComboBox>(form, "cmbFit")->isVisible());
    // Column 5 would be padding under "Fit"; the frame's colour there, with no mode chosen, means
    // the picture is stretched over the full width.
    EXPECT_EQ(Preview(form).pixel(5, 40), tall);
    Get<QPushButton>(form, "btnOK")->click();
  }, "m.avi");
  EXPECT_EQ(result, 1);
}

// The conversion's message pump runs a Qt host's pending events.
TEST(QtUiHooks, ConversionProcessesTheHostsEvents) {
  int argc = 1;
  char name[] = "host";
  char* argv[] = {name, nullptr};
  // QCoreApplication keeps references to argc and argv, so both are declared before it and outlive
  // it.
  QCoreApplication app(argc, argv);
  bool fired = false;
  // A zero timer waits for an event loop, and the test runs none itself, so fired can become true
  // only through events handled during kiv_convert.
  QTimer::singleShot(0, [&] { fired = true; });
  std::string out = test::TempDir() + "/out.hav";
  std::string masks = test::SourcePath("samples/frames/frame01.bmp") + ";" +
                      test::SourcePath("samples/frames/frame02.bmp");
  EXPECT_EQ(kiv_convert(masks.c_str(), out.c_str(), 15), KIV_OK);
  EXPECT_TRUE(fired);
}

TEST(QtUiHooks, MessageBoxesWhileAWidgetsApplicationExists) {
  int argc = 1;
  char name[] = "host";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  Answer answer;
  answer.Next(QMessageBox::Ok);
  ShowErrorBox("Cannot open file: x");
  EXPECT_EQ(answer.caption.toStdString(), "Error from " + ApplicationTitle());
  EXPECT_EQ(answer.text, "Cannot open file: x");
  EXPECT_EQ(answer.icon, QMessageBox::Critical);
  // The second argument of Confirm selects the default button, No for false and Yes for true. Each
  // answer here is the opposite of the default, so the returned letter must come from the button
  // clicked.
  answer.Next(QMessageBox::Yes);
  EXPECT_EQ(Confirm("Sure?", false), 'Y');
  EXPECT_EQ(answer.defaultButton, QMessageBox::No);
  EXPECT_EQ(answer.icon, QMessageBox::Question);
  answer.Next(QMessageBox::No);
  EXPECT_EQ(Confirm("Sure?", true), 'N');
  EXPECT_EQ(answer.defaultButton, QMessageBox::Yes);
}

TEST(DialogApplication, OneLivesForTheDialogUnlessTheHostHasOne) {
  kiv_opt opt;
  kiv_init_opt(&opt);
  std::string none = test::TempDir() + "/*.none";
  QCoreApplication* during = nullptr;
  // Starts at -1 so that the 0 expected below shows the nested call was made and refused. Had it
  // opened a form, the hook would have been entered again.
  int nested = -1;
  SetDialogShownHook([&](QDialog& form) {
    during = QCoreApplication::instance();
    nested = kiv_output_dlg(&opt, "x", "", 1, 1);  // one dialog at a time
    form.reject();
  });
  // The test is about who creates the application object, so it stops here if one is left over
  // from elsewhere.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(kiv_output_dlg(&opt, "x", none.c_str(), 1, 1), 0);
  EXPECT_NE(during, nullptr);
  EXPECT_EQ(nested, 0);
  // With no host application, the object that existed during the dialog must be gone once the call
  // has returned.
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(kiv_output_dlg(nullptr, "x", none.c_str(), 1, 1), 0);
  {
    int argc = 1;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    QApplication host(argc, argv);
    // Cleared so that the pointer from the first dialog, whose application no longer exists,
    // cannot be mistaken for a new result. The enclosing block ends the host's life before the
    // next application is made, since Qt permits one at a time.
    during = nullptr;
    EXPECT_EQ(kiv_output_dlg(&opt, "x", none.c_str(), 1, 1), 0);
    EXPECT_EQ(during, &host);
    EXPECT_EQ(QCoreApplication::instance(), &host);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the busy cursor is gone
  }
  {
    // A console Qt application cannot show widgets: the dialog fails.
    int argc = 1;
    char name[] = "console";
    char* argv[] = {name, nullptr};
    QCoreApplication console(argc, argv);
    during = nullptr;
    EXPECT_EQ(kiv_output_dlg(&opt, "x", none.c_str(), 1, 1), 0);
    // The hook did not run, so the 0 above means that no form was shown, not that one was
    // cancelled.
    EXPECT_EQ(during, nullptr);
  }
  SetDialogShownHook({});
}

}  // namespace
}  // namespace kiv

#else

// Built without the dialog, the function is still there and returns 0, the same value as Cancel,
// so callers need no separate case. The struct is compared as a whole to show that nothing was
// resolved or stored.
TEST(DialogWithoutDialog, ReturnsZeroAndLeavesTheOptions) {
  kiv_opt opt, before;
  kiv_init_opt(&opt);
  before = opt;
  EXPECT_EQ(kiv_output_dlg(&opt, "x", "*.bmp", 1, 1), 0);
  EXPECT_EQ(std::memcmp(&opt, &before, sizeof opt), 0);
}

#endif
