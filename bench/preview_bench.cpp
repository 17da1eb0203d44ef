// The settings dialog's preview: drawing onto the preview surface (rows
// aligned to 4 bytes, unaligned rows, a palette display), unpacking the
// built-in picture, and one whole preview of a 640 x 480 frame.
#include <benchmark/benchmark.h>

#if KIV_WITH_DIALOG
#include <QApplication>
#include <QFrame>
#include <cstdlib>

#include "pipeline/driver.h"
#include "ui/builtin_picture.h"
#include "ui/preview_box.h"
#include "ui/preview_draw.h"

namespace kiv {
namespace {

// Owns its pixels for one benchmark; never moved.
struct Frame {
  Qimg q{};
  Frame(int width, int height) {
    ImgAlloc(q, width, height, 24);
    for (int i = 0; i < q.size; ++i) q.data[i] = static_cast<uint8_t>(i * 7 + i / 1913);
  }
  ~Frame() { ImgFree(q); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

void Put(benchmark::State& state, int width, bool paletteDevice) {
  Frame frame(width, 240);
  QDrawSurface dc;
  dc.bitmap = QImage(width, 240, QImage::Format_RGB32);
  dc.paletteDevice = paletteDevice;
  for (auto _ : state) ImgPut(frame.q, dc, 0, 0);
  state.SetItemsProcessed(state.iterations() * width * 240);
}

void BM_ImgPutAlignedRows(benchmark::State& state) { Put(state, 320, false); }
void BM_ImgPutRowByRow(benchmark::State& state) { Put(state, 319, false); }
void BM_ImgPutPaletteDisplay(benchmark::State& state) { Put(state, 320, true); }
BENCHMARK(BM_ImgPutAlignedRows);
BENCHMARK(BM_ImgPutRowByRow);
BENCHMARK(BM_ImgPutPaletteDisplay);

void BM_ImgFromFnBuiltin(benchmark::State& state) {
  Qimg img{};
  for (auto _ : state) ImgFromFn(BuiltinPicture(), img);
  ImgFree(img);
}
BENCHMARK(BM_ImgFromFnBuiltin);

// Copy, neutral adjustments, fit into the 320 x 240 box and draw: what one
// refresh of the dialog does after its frame is loaded.
void BM_PreviewOf640x480Frame(benchmark::State& state) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "preview_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QFrame panel;
  panel.resize(322, 242);
  PreviewBox box;
  PreviewCreate(box, &panel, 1);
  Frame source(640, 480);
  QOutFileRec job{};
  job.width = 640;
  job.height = 480;
  job.gamma[0] = job.gamma[1] = job.gamma[2] = 1.0;
  for (auto _ : state) {
    Qimg work{}, spare{};
    ImgCopy(source.q, work);
    ApplyAdjustments(work, spare, job);
    PreviewDraw(box, work, true);
    ImgFree(spare);
    ImgFree(work);
  }
  PreviewFree(box);
}
BENCHMARK(BM_PreviewOf640x480Frame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
#endif
