#include "ui/preview_draw.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "image/convert.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// The header of a device-independent bitmap, field for field.
struct DIBHeader {
  uint32_t size;
  int32_t width;
  int32_t height;  // negative: rows run top-down
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
static_assert(sizeof(DIBHeader) == 40);

// Header and colour table: RGB quads (blue, green, red, 0), the three bit
// masks of BI_BITFIELDS, or 16-bit indices into the realized palette.
struct DIBInfo {
  DIBHeader header;
  union {
    uint32_t rgb[256];
    uint32_t masks[3];
    uint16_t index[256];
  } colors;
};
static_assert(sizeof(DIBInfo) == 40 + 1024 && std::is_trivially_copyable_v<DIBInfo>);

constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
enum class Usage { RgbColors, PalColors };

struct PaletteEntry {
  uint8_t red, green, blue, flags;
};
struct LogPalette {
  uint16_t version;
  uint16_t count;
  PaletteEntry entries[256];
};
static_assert(sizeof(LogPalette) == 4 + 1024);
constexpr uint8_t kPcNoCollapse = 0x04;

// The display the dialog draws on, like a window system's: its palette
// setting and the palette realized last. Widgets live on the application
// thread, so each thread has its own.
struct Display {
  bool paletteBased = false;
  LogicalPalette logical{};
};

Display& ThisDisplay() {
  thread_local Display display;
  return display;
}

LogicalPalette& Logical() { return ThisDisplay().logical; }

// Replaces the current logical palette with a new one.
void CreatePalette_(const LogPalette& logpal) {
  LogicalPalette& current = Logical();
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry& e = logpal.entries[i];
    current.entries[i] = qRgb(e.red, e.green, e.blue);
  }
  current.exists = true;
}

// Selecting a palette into a palette device and realizing it is what
// makes its colours the ones shown.
void SelectAndRealize_(QDrawSurface& dc) {
  if (Logical().exists) std::memcpy(dc.palette, Logical().entries, sizeof dc.palette);
}

uint8_t MaskedChannel(uint32_t word, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  uint32_t v = (word & mask) >> shift;
  return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
}

QRgb DIBPixel(const DIBInfo& info, Usage usage, const QDrawSurface& dc, const uint8_t* p) {
  switch (info.header.bitCount) {
    case 8:
      return usage == Usage::PalColors ? dc.palette[info.colors.index[*p] & 255]
                                       : 0xff000000u | info.colors.rgb[*p];
    case 16: {
      uint32_t w = p[0] | p[1] << 8;
      if (info.header.compression == kBiBitfields)
        return qRgb(MaskedChannel(w, info.colors.masks[0]), MaskedChannel(w, info.colors.masks[1]),
                    MaskedChannel(w, info.colors.masks[2]));
      return qRgb(MaskedChannel(w, 0x7c00), MaskedChannel(w, 0x03e0), MaskedChannel(w, 0x001f));
    }
    default:  // 24 and 32 bits: blue, green, red (and a byte that is not shown)
      return qRgb(p[2], p[1], p[0]);
  }
}

// The one transfer of bitmap rows to the surface: `lines` rows of the
// bitmap that info describes, whose rows are aligned to 4 bytes.
void SetDIBitsToDevice_(QDrawSurface& dc, int32_t x, int32_t y, int32_t lines,
                        const uint8_t* bits, const DIBInfo& info, Usage usage) {
  dc.drawCalls += 1;
  if (dc.bitmap.isNull()) return;
  if (dc.bitmap.format() != QImage::Format_RGB32)
    dc.bitmap = dc.bitmap.convertToFormat(QImage::Format_RGB32);
  const DIBHeader& h = info.header;
  const int64_t stride = (int64_t{h.width} * h.bitCount + 31) / 32 * 4;
  const int32_t bytesPerPixel = h.bitCount / 8;
  const int32_t dibRows = h.height < 0 ? -h.height : h.height;
  for (int32_t r = 0; r < lines && r < dibRows; ++r) {
    int32_t ty = y + r;
    if (ty < 0 || ty >= dc.bitmap.height()) continue;
    int32_t dibRow = h.height < 0 ? r : dibRows - 1 - r;
    const uint8_t* row = bits + dibRow * stride;
    QRgb* out = reinterpret_cast<QRgb*>(dc.bitmap.scanLine(ty));
    for (int32_t px = 0; px < h.width; ++px) {
      int32_t tx = x + px;
      if (tx < 0 || tx >= dc.bitmap.width()) continue;
      out[tx] = DIBPixel(info, usage, dc, row + px * bytesPerPixel);
    }
  }
}

}  // namespace

void SetPaletteDisplay(bool on) { ThisDisplay().paletteBased = on; }
bool PaletteDisplay() { return ThisDisplay().paletteBased; }
const LogicalPalette& CurrentLogicalPalette() { return Logical(); }

void PalPut(const uint8_t (*palette)[3], QDrawSurface& dc) {
  MonName name("PalPut");
  if (!dc.paletteDevice) return;
  Monitored([&] {
    LogPalette logpal{};
    logpal.version = 0x300;
    logpal.count = 256;
    for (int i = 0; i < 256; ++i)
      logpal.entries[i] = {palette[i][2], palette[i][1], palette[i][0], kPcNoCollapse};
    CreatePalette_(logpal);
    SelectAndRealize_(dc);
  });
}

void ImgPut(Qimg& img, QDrawSurface& dc, int32_t x, int32_t y) { ImgPutEx(img, dc, x, y, 0); }

void ImgPutEx(Qimg& img, QDrawSurface& dc, int32_t x, int32_t y, int32_t reduction) {
  MonName name("ImgPutEx");
  if (!ImgHasPixels(img)) return;
  Monitored([&] {
    DIBInfo dib{};
    DIBInfo* info = &dib;
    Qimg img8{};
    Qimg* drawn = &img;
    Usage usage = Usage::RgbColors;
    info->header.compression = kBiRgb;
    if (dc.paletteDevice) {
      if (img.bitsPerPixel != 8) {
        ImgConvBppEx(img, img8, 8, reduction);
        ImgName(img8, "ImgPut", "img8");
        PalPut(img8.palette, dc);
        drawn = &img8;
      } else {
        SelectAndRealize_(dc);
      }
      for (int i = 0; i < 256; ++i) info->colors.index[i] = static_cast<uint16_t>(i);
      usage = Usage::PalColors;
    } else if (img.bitsPerPixel == 8) {
      for (int i = 0; i < 256; ++i)
        info->colors.rgb[i] = img.palette[i][0] | img.palette[i][1] << 8 | img.palette[i][2] << 16;
    } else if (img.bitsPerPixel == 16) {
      info->header.compression = kBiBitfields;
      info->colors.masks[0] = 0xf800;
      info->colors.masks[1] = 0x07e0;
      info->colors.masks[2] = 0x001f;
    }
    DIBHeader& h = info->header;
    h.size = sizeof(DIBHeader);
    h.width = drawn->width;
    h.height = -drawn->height;
    h.planes = 1;
    h.bitCount = static_cast<uint16_t>(drawn->bytesPerPixel * 8);
    const int64_t rowBytes = int64_t{drawn->width} * drawn->bytesPerPixel;
    if (rowBytes % 4 == 0) {
      SetDIBitsToDevice_(dc, x, y, drawn->height, drawn->data, *info, usage);
    } else {
      // Bitmap rows are aligned to 4 bytes and Qimg rows are packed: one
      // row per transfer.
      h.height = 1;
      for (int32_t r = 0; r < drawn->height; ++r)
        SetDIBitsToDevice_(dc, x, y + r, 1, drawn->data + r * rowBytes, *info, usage);
    }
    ImgFree(img8);
  });
}

}  // namespace kiv
