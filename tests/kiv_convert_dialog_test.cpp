// `kiv convert --dialog`: the settings dialog opens before the conversion;
// OK converts with the edited options, Cancel converts nothing and exits 3.
// The command runs in this process, so the test can work its dialog.
#if KIV_WITH_DIALOG
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert_command.h"
#include "formats/file_info.h"
#include "support/test_support.h"
#include "ui/output_dialog.h"

namespace kiv {
namespace {

int Convert(const std::string& out, const std::function<void(QDialog&)>& body) {
  SetDialogShownHook([&](QDialog& form) {
    body(form);
    if (form.isVisible()) form.reject();
  });
  std::string masks = test::SourcePath("samples/frames/frame01.bmp") + ";" +
                      test::SourcePath("samples/frames/frame02.bmp");
  std::vector<std::string> args = {"--dialog", "--quiet", "--width", "100", masks, out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  int status = kivtool::ConvertCommand(static_cast<int>(argv.size()), argv.data());
  SetDialogShownHook({});
  return status;
}

TEST(KivConvertDialog, OkConvertsWithTheEditedSettings) {
  std::string out = test::TempDir() + "/movie.hav";
  int width = 0;
  EXPECT_EQ(Convert(out,
                    [&](QDialog& form) {
                      width = form.findChild<QSpinBox*>("edWidth")->value();
                      form.findChild<QSpinBox*>("edHeight")->setValue(30);
                      form.findChild<QPushButton*>("btnOK")->click();
                    }),
            0);
  EXPECT_EQ(width, 100);  // the command line's options are the dialog's start
  QUniInfo info;
  ASSERT_TRUE(UniInfo(out, info));
  EXPECT_EQ(info.video.width, 100);
  EXPECT_EQ(info.video.height, 30);
  EXPECT_EQ(info.video.frames, 2);
}

TEST(KivConvertDialog, CancelConvertsNothing) {
  std::string out = test::TempDir() + "/movie.hav";
  EXPECT_EQ(Convert(out, [](QDialog& form) { form.findChild<QPushButton*>("btnCancel")->click(); }),
            3);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace kiv
#endif
